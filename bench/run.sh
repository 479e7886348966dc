#!/usr/bin/env bash
# Builds Lineko and its benchmark, and runs the benchmark on a display of its
# own: Xvfb, a session bus, openbox and trayer, all ended when it ends.
#
#   bash bench/run.sh [--calls N] [--idle-seconds S] [--startups K] [--report FILE]
#                     [--setup-seconds S] ...   (lineko-bench --help lists all)
#
# The defaults are the full measurement (1000 calls, twice 60 s idle, 5 start-ups
# of each program, 60 s of a Lineko with "[Modem] Init=ATZ": about nine minutes). Exit code: 0 every target met, 2 a
# target missed, 1 the run failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash tools/install-deps.sh all
# An optimised build, like the one users run; tests are not needed here.
build=$(realpath -m "${LINEKO_BENCH_BUILD_DIR:-build-bench}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEKO_BUILD_TESTS=OFF \
    -DLINEKO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${LINEKO_BENCH_JOBS:-6}" --target lineko-bench

runtime=$(mktemp -d /tmp/lineko-bench-xdg.XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

status=0
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    dbus-run-session -- bash "$top/bench/session.sh" "$build/bench/lineko-bench" "$@" || status=$?
exit "$status"
