#!/bin/sh
# Runs orca_check.py: the program and the Orca screen reader, speaking into a
# file (orca_speech.py), on a virtual display with their own session bus and
# accessibility bus (tests/support/atspi_session.sh; exits 77 where those or
# Orca are not installed).
# Usage: orca_check.sh PATH-TO-kuaisou
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec sh "$here/../support/atspi_session.sh" "${1:?usage: orca_check.sh PATH-TO-kuaisou}" "$here/orca_check.py" orca
