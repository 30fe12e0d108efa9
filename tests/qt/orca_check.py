#!/usr/bin/python3
"""Checks what the Orca screen reader says about the running program: the
pattern box's text in full when it gets the focus, and during a search of
thousands of folders the folder being searched, before the summary.

Run it with orca_check.sh, which starts a virtual display, the buses, Orca
(speaking into a file) and the program. Usage: orca_check.py ROOT SPEECH-FILE
"""

import os
import subprocess
import sys

import pyatspi

from atspi_check import FOLDERS, DEADLINE, application, named, walk, wait_for


def spoken(path):
    with open(path, encoding="utf-8") as speech:
        return [line.rstrip("\n") for line in speech]


def main():
    root, speech = sys.argv[1], sys.argv[2]
    for i in range(FOLDERS):
        os.makedirs(os.path.join(root, "many", f"d{i:05}"))
    app = wait_for("the program on the accessibility bus", application)
    wait_for("the main window", lambda: named(app, "速搜索文件", pyatspi.ROLE_FRAME))
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^速搜索文件$", "windowfocus", "--sync"],
                   check=True, timeout=DEADLINE)

    # The focus starts in the pattern box, which holds *.tmp.
    def pattern_box_read():
        # Its name and role, its text, its description: one utterance each.
        lines = spoken(speech)
        start = lines.index("文件名模式 text.") if "文件名模式 text." in lines else len(lines)
        return lines[start:start + 3] if len(lines) >= start + 3 else None

    focus = wait_for("Orca reading the pattern box", pattern_box_read)
    print(f"     Orca on the pattern box: {focus!r}")
    if focus[1] != "*.tmp.":
        sys.exit(f"FAIL: Orca read the pattern box as {focus!r}, not its text '*.tmp'")
    print("OK   Orca reads the pattern box's text whole")

    path = named(app, "查找路径", pyatspi.ROLE_TEXT)
    path.queryEditableText().setTextContents(root)
    named(app, "开始搜", pyatspi.ROLE_PUSH_BUTTON).queryAction().doAction(0)

    def summary_spoken():
        lines = spoken(speech)
        return lines if any(line.startswith("alert ") for line in lines) else None

    said = wait_for("Orca reading the summary box", summary_spoken)
    search = said[said.index("文件名模式 text."):]
    search = search[:next(i for i, line in enumerate(search) if line.startswith("alert "))]
    progress = [line for line in search if line.startswith("notification ")]
    print(f"     Orca during the search: {progress!r}")
    if not any(line.startswith(f"notification 正在查找 {root}") for line in progress):
        sys.exit("FAIL: Orca said nothing of the folder being searched before the summary")
    print("OK   Orca says the folder being searched")
    box = next(n for n, _ in walk(app) if n.getRole() == pyatspi.ROLE_ALERT)
    next(n for n, _ in walk(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON).queryAction().doAction(0)
    print("PASS")


if __name__ == "__main__":
    main()
