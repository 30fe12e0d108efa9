# The figures of run_window_bench.sh --hung, which sources this in a mount
# namespace of its own once it has built $build_dir, with $runs and
# $source_dir set and tests/qt/xvfb_session.sh's helpers loaded.
#
# Two FUSE mirrors (tests/support/mirror_fs.cpp) are mounted in a scratch
# folder: in mnt, folders 1 ... runs+1 and close1 ... closeN, each holding
# a/one.e2e, b/stuck/f.e2e and z/two.e2e, where every call on stuck hangs
# (for ten minutes); in net, a fuse.sshfs share whose root hangs. The
# window benchmark (bench_window_vs_find --hung) times, on one Xvfb, the
# pauses and Stop with the hung folder and the launch with the hung network
# share in the mount table (and, before the shares are mounted, the launch
# without them, to compare with). Then the program itself is started N times: a
# search of closeK by a click on Start, and once its caption names the hung
# folder, a close request (tests/support/close_request.py), timed to the
# window gone and to the process gone.
#
# A process that waits in a call the share has begun is kept by the kernel
# until the share answers: the program's share helpers (docs/decisions.md,
# D22), or the program itself on a build without them. The end aborts every
# call on both shares (abort_fuse_calls), so that those processes, and the
# script, end.

program="$build_dir/app/qt/kuaisou"
mirror_fs="$build_dir/tests/support/mirror_fs"
runner="$build_dir/bench/bench_window_vs_find"
close_request="$source_dir/tests/support/close_request.py"
require_tools Xvfb xdotool
if ! /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    echo "run_window_bench.sh: --hung needs python3-xlib (tools/deps.sh bench)" >&2
    exit 2
fi
export LC_ALL=C.UTF-8

work=$(mktemp -d /tmp/kuaisou-bench-hung-XXXXXX)
fs_pid=
xvfb_pid=
app_pid=
started=()
finish() {
    [[ ${#started[@]} -eq 0 ]] || kill "${started[@]}" 2>/dev/null || true
    [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
    end_share
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

for folder in $(seq 1 $((runs + 1))) $(seq -f 'close%g' 1 "$runs"); do
    hung_share_tree "$work/src/$folder"
done
mkdir -p "$work/mnt" "$work/net-src/d" "$work/net"

start_xvfb
# The launch before the shares are mounted, for comparison on this machine.
echo "== on Xvfb, the xcb platform: the launch before the shares are mounted"
QT_QPA_PLATFORM=xcb "$runner" --runs "$runs" --launch-only
echo

# Not `mountpoint`, which would hang on the network share: each daemon
# writes "r" once it answers calls.
# Each hung call holds one of the daemon's threads: enough of them for every
# run's, and for the calls that follow.
"$mirror_fs" -f --hang stuck --hang-limit 600 --ready-fd 3 "$work/src" "$work/mnt" -o max_threads=200 \
    3>"$work/mnt-ready" >"$work/mnt.log" 2>&1 &
fs_pid=$!
"$mirror_fs" -f --hang-root --hang-limit 600 --ready-fd 3 "$work/net-src" "$work/net" -o subtype=sshfs \
    3>"$work/net-ready" >"$work/net.log" 2>&1 &
fs_pid="$fs_pid $!"
wait_for 20 "the hung share to answer" test -s "$work/mnt-ready"
wait_for 20 "the network share to answer" test -s "$work/net-ready"

# The window benchmark: its process ends only once the calls it left on the
# hung folder end, so it runs in the background and is done once its main
# thread has ended (the process a zombie, or gone).
KUAISOU_BENCH_XSERVER_PID=$xvfb_pid QT_QPA_PLATFORM=xcb "$runner" --runs "$runs" --hung "$work/mnt" \
    >"$work/runner.out" 2>&1 &
runner_pid=$!
started+=("$runner_pid")
main_thread_ended() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [[ -z $state || $state == Z ]]
}
echo "== on Xvfb, the xcb platform: the window with a hung folder, and launched with a hung network share"
wait_for 600 "the window benchmark to end" main_thread_ended "$runner_pid"
cat "$work/runner.out"

# The program, closed during a search that waits on a hung folder.
echo
echo "close request (WM_DELETE_WINDOW) while a search waits on the hung folder, the program itself"
window_ms=()
process_ms=()
held=0
for k in $(seq 1 "$runs"); do
    QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
    app_pid=$!
    started+=("$app_pid")
    find_window
    type_boxes "$work/mnt/close$k" '*.*'
    button_centres
    xdotool mousemove --window "$win" "$start_x" "$y" click 1
    in_hung_folder() { [[ "$(xdotool getwindowname "$win")" == "正在查找 $work/mnt/close$k/b/stuck/" ]]; }
    wait_for 30 "the caption naming the hung folder of close$k" in_hung_folder
    answer=$(/usr/bin/python3 "$close_request" --pid "$app_pid" --timeout 3 "$win") ||
        fail "the window stayed after the close request: $answer"
    window_ms+=("$(sed -n 's/^window gone \([0-9.]*\) ms$/\1/p' <<<"$answer")")
    gone=$(sed -n 's/^process gone \([0-9.]*\) ms$/\1/p' <<<"$answer")
    if [[ -n $gone ]]; then
        process_ms+=("$gone")
    else
        held=$((held + 1))
    fi
    echo "  run $k: ${answer//$'\n'/, }"
    # The process may be held by the kernel until the share answers: the
    # next waits must not take it for one that ended early.
    app_pid=
done

median_of() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
row() { awk -v f="$1" -v v="$2" -v t="$3" 'BEGIN { printf "%-44s %8.2f ms  <= %6.2f ms  %s\n", f, v, t, (v <= t) ? "met" : "NOT met" }'; }
echo
row "hung folder: close request to window gone" "$(median_of "${window_ms[@]}")" 1000
if [[ $held -eq 0 ]]; then
    row "hung folder: close request to process gone" "$(median_of "${process_ms[@]}")" 1000
else
    printf '%-44s %11s  <= %6.2f ms  %s\n' "hung folder: close request to process gone" "> 3 s" 1000 "NOT met"
    echo "  (in $held of $runs runs the process was still there 3 s after the close request: the kernel keeps it"
    echo "  while one of its threads waits in a call the share has begun, until the share answers or the call is"
    echo "  aborted; the share helpers, D22, are there to keep such calls out of the program's process)"
fi

# Every call still hanging fails now: the window benchmark's process ends.
abort_fuse_calls "$work"
status=0
wait "$runner_pid" || status=$?
[[ $status -eq 0 ]] || echo "run_window_bench.sh: the window benchmark failed (status $status)" >&2
exit "$status"
