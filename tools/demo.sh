#!/usr/bin/env bash
# Builds Lineko and starts it against the modem simulator, in a demo folder of
# its own whose Lineko.INI maps Com1 to the simulator's line. The simulator
# places a call every half minute or so, the first within 45 seconds; closing
# the program stops it.
#
# For the tests, with the build already done:
#   LINEKO_DEMO_NO_INSTALL=1  leaves the packages alone
#   LINEKO_DEMO_NO_BUILD=1    uses the build in LINEKO_BUILD_DIR as it is
#   LINEKO_DEMO_DIR=DIR       the demo folder (default: demo/ here)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

[ "${LINEKO_DEMO_NO_INSTALL:-}" = 1 ] || bash tools/install-deps.sh build
build=$(realpath -m "${LINEKO_BUILD_DIR:-build}")
if [ "${LINEKO_DEMO_NO_BUILD:-}" != 1 ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --parallel --target lineko lineko-modemsim
fi

demo=$(realpath -m "${LINEKO_DEMO_DIR:-$top/demo}")
mkdir -p "$demo"
if [ ! -f "$demo/Lineko.INI" ]; then
    cat >"$demo/Lineko.INI" <<INI
[IDConfig]
Port=Com1
Speed=9600
Parity=N
BitData=8
BitStop=1
NoComm=
TypeLine=2

[Ports]
Com1=$demo/modem
INI
fi

"$build/tools/modemsim/lineko-modemsim" --link "$demo/modem" --call-every 20-45 \
    --caller 5550123 --name "JUAN PEREZ" --caller 8475550001 --caller P \
    --exit-with-parent $$ >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
# The program opens the line at start: wait for the simulator's link.
for _ in $(seq 50); do [ -e "$demo/modem" ] && break; sleep 0.1; done

cd "$demo"
"$build/app/lineko"
