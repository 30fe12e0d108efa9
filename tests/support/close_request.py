#!/usr/bin/python3
"""Closes a window as a window manager does when the user closes it: a
WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to the window on
the X server of $DISPLAY. Then waits until the window is destroyed (its
client let go of its connection, or destroyed it) and, given --pid, until
that process has ended, and prints how long each took after the message was
sent, in ms:

    window gone 12.3 ms
    process gone 14.1 ms            (or: process still there after 5.0 s)

Exits 0 once the window is gone within --timeout seconds (10 by default),
1 otherwise; whether the process ended is only told. Needs python3-xlib.

Usage: close_request.py [--pid PID] [--timeout S] WINDOW-ID
"""

import argparse
import os
import select
import sys
import time

from Xlib import X, display, error, protocol


def request_close(x, window):
    """What a window manager does when the user closes a window."""
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    # A round trip: the server has handled the message before this returns.
    # Sent with a flush alone by a client that hangs up at once, the message
    # may never reach the window: two such senders at once got 471 of 600
    # to a plain Xlib window, and the hung-mount test lost about one close
    # in twelve on a loaded machine. With the round trip, none is lost.
    x.sync()


def wait_destroyed(x, window, deadline):
    """Waits for the window's DestroyNotify; True once it came."""
    while True:
        while x.pending_events():
            event = x.next_event()
            if event.type == X.DestroyNotify and event.window.id == window.id:
                return True
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        select.select([x.fileno()], [], [], left)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("window", type=lambda text: int(text, 0))
    parser.add_argument("--pid", type=int)
    parser.add_argument("--timeout", type=float, default=10.0)
    arguments = parser.parse_args()

    # The process and the window are watched before the message goes, so
    # that neither end can come unseen.
    pidfd = os.pidfd_open(arguments.pid) if arguments.pid else None
    x = display.Display()
    window = x.create_resource_object("window", arguments.window)
    try:
        window.change_attributes(event_mask=X.StructureNotifyMask)
        x.sync()
    except error.XError:
        print("FAIL: no such window")
        return 1
    sent = time.monotonic()
    request_close(x, window)
    deadline = sent + arguments.timeout

    gone = wait_destroyed(x, window, deadline)
    if gone:
        print(f"window gone {(time.monotonic() - sent) * 1000:.1f} ms")
    else:
        print(f"window still there after {arguments.timeout:.1f} s")
    if pidfd is not None:
        # Readable once every thread of the process has ended.
        if select.select([pidfd], [], [], max(0.0, deadline - time.monotonic()))[0]:
            print(f"process gone {(time.monotonic() - sent) * 1000:.1f} ms")
        else:
            print(f"process still there after {arguments.timeout:.1f} s")
        os.close(pidfd)
    x.close()
    return 0 if gone else 1


if __name__ == "__main__":
    sys.exit(main())
