#!/usr/bin/env bash
# Builds Lineko and runs every test: unit, window and end-to-end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh all
build=${LINEKO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEKO_BUILD_TESTS=ON
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
