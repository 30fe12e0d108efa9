#!/usr/bin/python3
"""Checks, through the AT-SPI accessibility bus, what a screen reader gets from
the running program: every control readable by name and role (the path box
named by its label, its text as its text, expandable, holding its named
drop-down list; the result list with its description), each box's text read
whole, as a screen reader reads it run by run; the buttons operable by their
action, the summary box readable; during a search of thousands of folders the
caption announced as a notification at a pace a listener can take, and only
during the search; and no events from the result list (focus, selection,
scrolling) while the keyboard focus is in the pattern box, which would bury
the announcements under a queue a screen reader cannot work through.

Run it with atspi_check.sh, which starts a virtual display, a session bus, the
accessibility bus and the program. Usage: atspi_check.py ROOT-TO-SEARCH
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

DEADLINE = 60.0
# The least time the program leaves between two announcements of its caption.
ANNOUNCE_INTERVAL = 5.0
FOLDERS = 20000


def pump():
    """Delivers the accessibility events that have arrived to the listeners."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, find):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        pump()
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    sys.exit(f"FAIL: {what} within {DEADLINE:.0f}s")


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "kuaisou":
            return app
    return None


def named(app, name, role=None):
    for node, _ in walk(app):
        if node.name == name and (role is None or node.getRole() == role):
            return node
    return None


def dump(app):
    for node, depth in walk(app):
        actions = ""
        try:
            act = node.queryAction()
            actions = " actions=" + ",".join(act.getName(i) for i in range(act.nActions))
        except NotImplementedError:
            pass
        states = node.getState()
        flags = [s for s, st in (("focused", pyatspi.STATE_FOCUSED), ("enabled", pyatspi.STATE_ENABLED))
                 if states.contains(st)]
        print(f"{'  ' * depth}{node.getRoleName()}: {node.name!r} desc={node.description!r}{actions} {flags}")


def read_as_spoken(node):
    """The text of a box as a screen reader reads it: its character count and
    whole text, and the text again as the attribute runs cut it (Orca splits a
    line into runs before it speaks it; a run that stops short drops the
    rest)."""
    text = node.queryText()
    count = text.characterCount
    whole = text.getText(0, -1)
    runs = []
    offset = 0
    while offset < count:
        _, start, end = text.getAttributeRun(offset, False)
        if not start <= offset < end:
            return count, whole, f"{''.join(runs)}<run at {offset} is {start}-{end}>"
        runs.append(text.getText(offset, end))
        offset = end
    return count, whole, "".join(runs)


def main():
    root = sys.argv[1]
    # Many folders, one file in ten: a long run of captions and selected lines.
    for i in range(FOLDERS):
        folder = os.path.join(root, "many", f"d{i:05}")
        os.makedirs(folder)
        if i % 10 == 0:
            open(os.path.join(folder, "c.tmp"), "w").close()
    lines_expected = 2 + FOLDERS // 10
    app = wait_for("the program on the accessibility bus", application)
    window = wait_for("the main window", lambda: named(app, "速搜索文件", pyatspi.ROLE_FRAME))
    # No window manager runs on the virtual display to activate the window.
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^速搜索文件$", "windowfocus", "--sync"],
                   check=True, timeout=DEADLINE)
    wait_for("the focus in the pattern box", lambda: True if named(app, "文件名模式").getState().contains(
        pyatspi.STATE_FOCUSED) else None)
    dump(app)

    pattern = named(app, "文件名模式", pyatspi.ROLE_TEXT)
    path = named(app, "查找路径", pyatspi.ROLE_TEXT)
    path_box = named(app, "查找路径", pyatspi.ROLE_COMBO_BOX)
    results = named(app, "搜索结果")
    start = named(app, "开始搜", pyatspi.ROLE_PUSH_BUTTON)
    stop = named(app, "停 止", pyatspi.ROLE_PUSH_BUTTON)
    for what, node in (("pattern box", pattern), ("path box", path_box), ("path box's text", path),
                       ("result list", results), ("Start", start), ("Stop", stop)):
        if node is None:
            sys.exit(f"FAIL: no accessible {what}")
        print(f"OK   {what}: role {node.getRoleName()}, name {node.name!r}")
    if stop.getState().contains(pyatspi.STATE_ENABLED):
        sys.exit("FAIL: Stop is enabled before a search")
    if results.description != "找到的文件及其大小, 双击打开":
        sys.exit(f"FAIL: the result list's description is {results.description!r}")
    print(f"OK   result list described as {results.description!r}")

    # The path box opens its drop-down list, which it holds, named, while closed too.
    if not path_box.getState().contains(pyatspi.STATE_EXPANDABLE):
        sys.exit("FAIL: the path box is not expandable")
    parts = [path_box.getChildAtIndex(i) for i in range(path_box.childCount)]
    lists = [p for p in parts if p is not None and p.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX)]
    if not lists:
        sys.exit(f"FAIL: the path box holds no list: {[p.getRoleName() for p in parts if p is not None]}")
    if lists[0].name != "查找路径下拉列表":
        sys.exit(f"FAIL: the path box's list is named {lists[0].name!r}")
    if not any(p.getRole() == pyatspi.ROLE_TEXT for p in parts if p is not None):
        sys.exit("FAIL: the path box holds no text field")
    print(f"OK   path box expandable, holding its {lists[0].getRoleName()} {lists[0].name!r} and its text field")

    # Fill the two boxes through the editable-text interface, then press Start by its action.
    pattern.queryEditableText().setTextContents("*.tmp")
    path.queryEditableText().setTextContents(root)
    pump()
    for what, node, expected in (("pattern box", pattern, "*.tmp"), ("path box", path, root)):
        read = read_as_spoken(node)
        if read != (len(expected), expected, expected):
            sys.exit(f"FAIL: the {what} holds {expected!r}; read as (count, text, runs) {read!r}")
        print(f"OK   the {what} reads {expected!r}, {len(expected)} characters, in whole runs")
    if path_box.name != "查找路径":
        sys.exit(f"FAIL: the path box is named {path_box.name!r} after its text changed")
    text = path.queryText()
    if text.getText(0, -1) != root:
        sys.exit(f"FAIL: the path box's text reads {text.getText(0, -1)!r}")
    print(f"OK   path box keeps its name; its text reads {root!r}")

    # What a screen reader hears during the search, and what it must work through.
    notices = []
    list_events = []

    def heard(event):
        try:
            role = event.source.getRole()
        except Exception:
            return
        if event.type.startswith("object:state-changed:showing") and role == pyatspi.ROLE_NOTIFICATION:
            if event.detail1:
                notices.append((time.monotonic(), event.source.name))
        elif (event.type.startswith("focus") or (event.type.startswith("object:state-changed:focused")
                                                  and event.detail1)) and role == pyatspi.ROLE_LIST_ITEM:
            list_events.append(f"focus on {event.source.name!r}")
        elif event.type.startswith("object:state-changed:selected") and role in (pyatspi.ROLE_LIST,
                                                                                 pyatspi.ROLE_LIST_ITEM):
            list_events.append("selection")
        elif event.type.startswith("object:property-change:accessible-value") and role == pyatspi.ROLE_SCROLL_BAR:
            list_events.append("scroll bar value")

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing", "object:state-changed:focused",
                                           "object:state-changed:selected", "object:property-change:accessible-value",
                                           "focus:")
    pump()
    started = time.monotonic()
    start.queryAction().doAction(0)

    def summary():
        for node, _ in walk(app):
            if node.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) and node.getState().contains(
                    pyatspi.STATE_SHOWING):
                return node
        return None

    box = wait_for("the summary box", summary)
    searched = time.monotonic() - started
    pump()
    during_search = len(notices)
    texts = [n.name for n, _ in walk(box) if n.getRole() == pyatspi.ROLE_LABEL]
    print(f"OK   summary box: role {box.getRoleName()}, title {box.name!r}, labels {texts!r}")
    ok = next((n for n, _ in walk(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON), None)
    if ok is None:
        sys.exit("FAIL: the summary box has no button")
    print(f"OK   summary button: {ok.name!r}")
    ok.queryAction().doAction(0)

    closing = "快速搜索文件,可方便模糊查找和打开..."
    wait_for("the closing caption", lambda: window if window.name == closing else None)
    lines = results.childCount
    print(f"OK   caption {window.name!r}; result list has {lines} accessible children")
    if lines != lines_expected:
        sys.exit(f"FAIL: {lines} lines, not {lines_expected}")

    pump()
    print(f"     {len(notices)} announcements in {searched:.1f}s of search over {FOLDERS} folders")
    if not notices:
        sys.exit("FAIL: nothing of the search was announced")
    if len(notices) > during_search:
        sys.exit(f"FAIL: {notices[during_search][1]!r} announced after the search ended")
    wrong = [name for _, name in notices if not name.startswith("正在查找 " + root)]
    if wrong:
        sys.exit(f"FAIL: announced {wrong[0]!r}, not the caption of a folder searched")
    # Each announcement names the folder of its moment, so a listener hears
    # where the search is, not a backlog.
    if len(notices) > searched / ANNOUNCE_INTERVAL + 1:
        sys.exit(f"FAIL: {len(notices)} announcements in {searched:.1f}s: more than one each "
                 f"{ANNOUNCE_INTERVAL}s")
    print(f"OK   announced as a notification: {len(notices)} during the search, the last {notices[-1][1]!r}")
    if list_events:
        sys.exit(f"FAIL: the result list sent {len(list_events)} events while the focus was in the pattern "
                 f"box, the first a {list_events[0]}")
    print("OK   no focus, selection or scroll bar events from the result list while the focus is in the pattern box")
    for i in range(min(lines, 5)):
        child = results.getChildAtIndex(i)
        print(f"       {child.getRoleName()}: {child.name!r}")
    print("PASS")


if __name__ == "__main__":
    main()
