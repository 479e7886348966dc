#!/usr/bin/env bash
# Builds Lineko and its benchmark, and runs the benchmark on a display of its
# own: Xvfb, a session bus, openbox and trayer, all ended when it ends.
#
#   bash bench/run.sh [--calls N] [--idle-seconds S] [--startups K] [--report FILE]
#                     [--history-calls N] [--delete-calls N] [--export-calls N]
#                     [--setup-seconds S] ...   (lineko-bench --help lists all)
#   bash bench/run.sh --screening-only
#
# The defaults are the full measurement (200 calls, each 8 s after the last as
# calls are, twice 60 s idle, 5 start-ups of each program, 60 s of a Lineko with
# "[Modem] Init=ATZ": about 35 minutes,
# and besides a delete of 100,000 calls and an export of 1,000,000). The call
# screening's figures (the decision against a 10,000-entry address book, a
# 5,000-card vCard import) come first, in a section of their own that needs no
# display (a few seconds); --screening-only runs just that. Exit code: 0 every
# target met, 2 a target missed, 1 the run failed.
#
# Then, in a section of its own, the remote library (lineko-bench-remote: MQTT
# and NCID, no display; about three minutes): LINEKO_BENCH_REMOTE=0 leaves it
# out, LINEKO_BENCH_ONLY=remote runs it alone, LINEKO_BENCH_REMOTE_ARGS gives it
# its own options (--calls N --idle-seconds S --report FILE). After it the same
# through the running program (bench/remote/program.py: the program offscreen on
# the simulator, a mosquitto and 16 NCID clients; 14 s a call, 10 calls by
# default; LINEKO_BENCH_PROGRAM_ARGS="--calls N").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

screening_only=0
args=()
for arg in "$@"; do
    if [ "$arg" = --screening-only ]; then screening_only=1; else args+=("$arg"); fi
done

bash tools/install-deps.sh all
# An optimised build, like the one users run; tests are not needed here.
build=$(realpath -m "${LINEKO_BENCH_BUILD_DIR:-build-bench}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEKO_BUILD_TESTS=OFF \
    -DLINEKO_BUILD_BENCH=ON >/dev/null
targets=(lineko-bench-screening)
[ "$screening_only" = 1 ] || targets+=(lineko-bench lineko-bench-remote lineko lineko-modemsim)
cmake --build "$build" --parallel "${LINEKO_BENCH_JOBS:-6}" --target "${targets[@]}"

echo "## Call screening"
echo
screening=0
"$build/bench/lineko-bench-screening" || screening=$?
echo
[ "$screening_only" = 1 ] && exit "$screening"

runtime=$(mktemp -d /tmp/lineko-bench-xdg.XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

status=0
if [ "${LINEKO_BENCH_ONLY:-}" != remote ]; then
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        dbus-run-session -- bash "$top/bench/session.sh" "$build/bench/lineko-bench" \
        ${args[@]+"${args[@]}"} || status=$?
fi
if [ "${LINEKO_BENCH_REMOTE:-1}" != 0 ]; then
    echo "== The remote library: MQTT and NCID"
    remote=0
    # shellcheck disable=SC2086
    "$build/bench/remote/lineko-bench-remote" ${LINEKO_BENCH_REMOTE_ARGS:-} || remote=$?
    # A failed run outweighs a missed target.
    if [ "$remote" -eq 1 ] || { [ "$remote" -ne 0 ] && [ "$status" -eq 0 ]; }; then
        status=$remote
    fi
    echo "== Through the program: a call's MQTT message and NCID line (16 clients)"
    program=0
    # shellcheck disable=SC2086
    python3 "$top/bench/remote/program.py" "$build" ${LINEKO_BENCH_PROGRAM_ARGS:-} || program=$?
    if [ "$program" -eq 1 ] || { [ "$program" -ne 0 ] && [ "$status" -eq 0 ]; }; then
        status=$program
    fi
fi
# A failed run (1) over a missed target (2) over every target met (0).
if [ "$status" = 1 ] || [ "$screening" = 1 ]; then exit 1; fi
if [ "$status" = 2 ] || [ "$screening" = 2 ]; then exit 2; fi
exit "$status"
