#!/bin/sh
# Runs atspi_check.py against the program on a virtual display, with its own
# session bus and accessibility bus (tests/support/atspi_session.sh; exits 77
# where those are not installed).
# Usage: atspi_check.sh PATH-TO-kuaisou
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec sh "$here/../support/atspi_session.sh" "${1:?usage: atspi_check.sh PATH-TO-kuaisou}" "$here/atspi_check.py"
