#!/usr/bin/env bash
# Builds Lineko and runs every test: unit, window, fault, install, fuzz and
# end-to-end. Then builds a second tree with warnings as errors and with
# AddressSanitizer and UndefinedBehaviorSanitizer (gcc), and runs the unit,
# window and fault tests there. Last, the format check. Fails if any of them fails.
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

# The benchmark is not run there, so it is not built.
checked=${LINEKO_SANITIZE_BUILD_DIR:-build-sanitize}
# Unoptimised, with line tables only: the sanitizers' reports keep their file
# and line, and the tree builds in a third of the time of -O2 -g (two cores must
# do it all); the tests it runs spend their time waiting, not computing.
CC=gcc CXX=g++ cmake -S . -B "$checked" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
    -DLINEKO_BUILD_TESTS=ON -DLINEKO_BUILD_BENCH=OFF -DLINEKO_WERROR=ON -DLINEKO_SANITIZE=ON
cmake --build "$checked" --parallel "$jobs"
lap "sanitizer build"

status=0
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 || status=1
lap "all tests"
UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$checked" --output-on-failure --parallel "$jobs" --timeout 600 \
    -L '^(unit|ui|fault)$' || status=1
lap "unit, window and fault tests under the sanitizers"

bash tools/check-format.sh || status=1
exit $status
