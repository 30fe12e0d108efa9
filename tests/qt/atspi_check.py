#!/usr/bin/python3
"""Checks, through the AT-SPI accessibility bus, what a screen reader gets from
the running program: every control readable by name and role, the buttons
operable by their action, and the summary box readable.

Run it with atspi_check.sh, which starts a virtual display, a session bus, the
accessibility bus and the program. Usage: atspi_check.py ROOT-TO-SEARCH
"""

import subprocess
import sys
import time

import pyatspi

DEADLINE = 30.0


def wait_for(what, find):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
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


def main():
    root = sys.argv[1]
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
    results = named(app, "搜索结果")
    start = named(app, "开始搜", pyatspi.ROLE_PUSH_BUTTON)
    stop = named(app, "停 止", pyatspi.ROLE_PUSH_BUTTON)
    for what, node in (("pattern box", pattern), ("path box", path), ("result list", results),
                       ("Start", start), ("Stop", stop)):
        if node is None:
            sys.exit(f"FAIL: no accessible {what}")
        print(f"OK   {what}: role {node.getRoleName()}, name {node.name!r}")
    if stop.getState().contains(pyatspi.STATE_ENABLED):
        sys.exit("FAIL: Stop is enabled before a search")

    # Fill the two boxes through the editable-text interface, then press Start by its action.
    pattern.queryEditableText().setTextContents("*.tmp")
    path.queryEditableText().setTextContents(root)
    start.queryAction().doAction(0)

    def summary():
        for node, _ in walk(app):
            if node.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) and node.getState().contains(
                    pyatspi.STATE_SHOWING):
                return node
        return None

    box = wait_for("the summary box", summary)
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
    for i in range(min(lines, 5)):
        child = results.getChildAtIndex(i)
        print(f"       {child.getRoleName()}: {child.name!r}")
    print("PASS")


if __name__ == "__main__":
    main()
