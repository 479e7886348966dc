#!/usr/bin/env bash
# Builds Lineko and runs every test: unit, window, fault, install, fuzz and
# end-to-end. Beside those tests it builds a second tree with warnings as errors
# and with AddressSanitizer and UndefinedBehaviorSanitizer (gcc), and then runs
# the unit, window and fault tests there. Last, the format check. Fails if any of
# them fails.
#   LINEKO_BUILD_DIR           the ordinary tree (default build)
#   LINEKO_SANITIZE_BUILD_DIR  the checked tree (default build-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh all
jobs=$(nproc)
SECONDS=0
lap() { echo "== $1: $SECONDS s so far"; }

build=${LINEKO_BUILD_DIR:-build}
# Optimised as users run it, with line tables only: backtraces keep their file
# and line, and the tree builds a fifth faster than with full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DLINEKO_BUILD_TESTS=ON
cmake --build "$build" --parallel "$jobs"
lap "ordinary build"

# The checked tree is built beside the ordinary tests, at the lowest priority:
# those tests mostly wait on a display, a bus and the modem simulator, and the
# cores would otherwise idle through them. The benchmark is not run there, so it
# is not built.
checked=${LINEKO_SANITIZE_BUILD_DIR:-build-sanitize}
checked_log="$build/checked-build.log"
(
    # Unoptimised, with line tables only: the sanitizers' reports keep their file
    # and line, and the tree builds in a third of the time of -O2 -g (two cores
    # must do it all); the tests it runs spend their time waiting, not computing.
    CC=gcc CXX=g++ nice -n 19 cmake -S . -B "$checked" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DLINEKO_BUILD_TESTS=ON -DLINEKO_BUILD_BENCH=OFF \
        -DLINEKO_WERROR=ON -DLINEKO_SANITIZE=ON
    nice -n 19 cmake --build "$checked" --parallel "$jobs"
) >"$checked_log" 2>&1 &
checked_build=$!
trap 'kill "$checked_build" 2>/dev/null || true' EXIT

status=0
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 || status=1
lap "all tests"
if wait "$checked_build"; then
    lap "sanitizer build, beside the tests"
    UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$checked" --output-on-failure --parallel "$jobs" --timeout 600 \
        -L '^(unit|ui|fault)$' || status=1
    lap "unit, window and fault tests under the sanitizers"
else
    tail -60 "$checked_log"
    echo "FAILED: the checked tree did not build (all of it in $checked_log)"
    status=1
fi

bash tools/check-format.sh || status=1
exit $status
