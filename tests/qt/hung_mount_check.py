#!/usr/bin/python3
"""The program started while a network share (a fuse.sshfs mount) hangs from
its root: the window shows and its path box lists the share as a drive (the
drive list is read from the mount table alone). A search of the share keeps
the window answering: the caption names the share, and a close request from
the window system (WM_DELETE_WINDOW, as a window manager sends it) takes the
window off the screen although the share still does not answer.

Run by hung_mount_xvfb.sh through atspi_session.sh, with KUAISOU_HUNG_MOUNT
naming the mount point and KUAISOU_HUNG_READY the file its daemon writes "h"
to as a call begins to hang. Usage: hung_mount_check.py ROOT (ROOT unused)
"""

import os
import subprocess
import sys

import pyatspi

from atspi_check import DEADLINE, application, named, walk, wait_for

CLOSE_REQUEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "close_request.py")


def visible_window(caption):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{caption}$"],
                           capture_output=True, text=True, timeout=DEADLINE)
    ids = found.stdout.split()
    return int(ids[0]) if ids else None


def share_hangs(ready):
    with open(ready, encoding="ascii") as written:
        return True if "h" in written.read() else None


def main():
    mount = os.environ["KUAISOU_HUNG_MOUNT"]
    ready = os.environ["KUAISOU_HUNG_READY"]
    caption = "速搜索文件"
    window_id = wait_for("the window mapped", lambda: visible_window(caption))
    print(f"OK   window {window_id:#x} mapped while {mount} hangs")
    app = wait_for("the program on the accessibility bus", application)
    path_box = wait_for("the path box", lambda: named(app, "查找路径", pyatspi.ROLE_COMBO_BOX))
    items = []
    for part, _ in walk(path_box):
        if part.getRole() == pyatspi.ROLE_LIST_ITEM:
            items.append(part.name)
    if mount + "/" not in items:
        sys.exit(f"FAIL: the path box lists {items}, not {mount}/")
    print(f"OK   path box lists {mount}/ among {items}")

    # A search of the share: its root answers no call.
    named(app, "查找路径", pyatspi.ROLE_TEXT).queryEditableText().setTextContents(mount)
    named(app, "文件名模式", pyatspi.ROLE_TEXT).queryEditableText().setTextContents("*")
    start = named(app, "开始搜", pyatspi.ROLE_PUSH_BUTTON)
    start.queryAction().doAction(0)
    searching = f"正在查找 {mount}/"
    wait_for(f"the caption {searching!r}", lambda: visible_window(searching))
    # The caption comes as the search asks for the share's root, which may be
    # before the worker's share helper has started and made the call (D22): a
    # close request sent at the caption alone could end a search that never
    # waited on the share.
    wait_for(f"a call on {mount} to hang", lambda: share_hangs(ready))
    print(f"OK   caption {searching!r} while the share hangs")

    # The window leaves the screen at once: the close request waits for its
    # DestroyNotify. The call begun on the share is a share helper's
    # (docs/decisions.md, D22), which hung_mount_xvfb.sh's end takes down
    # with the share.
    closed = subprocess.run(["/usr/bin/python3", CLOSE_REQUEST, "--timeout", "10", str(window_id)],
                            capture_output=True, text=True, timeout=DEADLINE)
    if closed.returncode != 0:
        sys.exit(f"FAIL: after the close request: {closed.stdout.strip()} {closed.stderr.strip()}")
    print(f"OK   {closed.stdout.strip()} after the close request")
    print("PASS: the window showed with the hung share listed, and left the screen at the close request")


if __name__ == "__main__":
    main()
