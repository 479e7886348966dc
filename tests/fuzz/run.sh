#!/usr/bin/env bash
# Builds the fuzz targets with clang in a folder of their own and runs them.
#
#   bash tests/fuzz/run.sh --short [--build-dir DIR]
#       Every target: its regression fixtures (tests/data/fuzz/TARGET) and seeds
#       once each, then LINEKO_FUZZ_SECONDS (default 20) seconds of fuzzing.
#       ctest runs this as the test "fuzz_short".
#   bash tests/fuzz/run.sh --long TARGET [SECONDS] [--build-dir DIR]
#       One target (modemline, portsettings, inifile or callerid) for SECONDS
#       (default 3600).
#
# The build folder defaults to build-fuzz at the top of the checkout. What the
# fuzzer learns goes to DIR/fuzz-corpus/TARGET, never into the seed corpus;
# an input that breaks an invariant is saved as DIR/fuzz-artifacts/TARGET/crash-*
# and is reproduced with: DIR/tests/fuzz/fuzz_TARGET FILE
# Exits 77 (skipped) when clang or its libFuzzer runtime is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
targets=(modemline portsettings inifile callerid)

usage() {
    sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

mode=""
long_target=""
long_seconds=3600
build_dir="$root/build-fuzz"
while [ $# -gt 0 ]; do
    case "$1" in
        --short) mode=short; shift ;;
        --long)
            mode=long
            long_target="${2:-}"
            shift 2 || usage
            if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then long_seconds="$1"; shift; fi
            ;;
        --build-dir) build_dir="${2:-}"; shift 2 || usage ;;
        -h|--help) usage ;;
        *) usage ;;
    esac
done
[ -n "$mode" ] || usage
if [ "$mode" = long ] && [[ ! " ${targets[*]} " =~ " $long_target " ]]; then
    echo "unknown target \"$long_target\"; one of: ${targets[*]}" >&2
    exit 2
fi

# clang with a libFuzzer runtime (Debian: clang and libclang-rt-14-dev).
if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
    echo "SKIP: clang++ not found (tools/install-deps.sh installs it)" >&2
    exit 77
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
    echo "SKIP: clang++ cannot build a libFuzzer target here:" >&2
    cat "$probe/log" >&2
    exit 77
fi

# A folder configured for another compiler is not ours to reconfigure.
if [ -f "$build_dir/CMakeCache.txt" ] &&
   ! grep -q '^LINEKO_FUZZ:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    echo "$build_dir is an ordinary build folder; choose another with --build-dir" >&2
    exit 2
fi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    mkdir -p "$build_dir"
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cxx_flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
    cxx_flags+=" -fno-omit-frame-pointer"
    CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" "${generator[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEKO_FUZZ=ON \
        "-DCMAKE_CXX_FLAGS=$cxx_flags" >"$build_dir/fuzz-configure.log" 2>&1 || {
        cat "$build_dir/fuzz-configure.log" >&2
        exit 1
    }
fi
cmake --build "$build_dir" --target lineko_fuzzers >"$build_dir/fuzz-build.log" 2>&1 || {
    tail -50 "$build_dir/fuzz-build.log" >&2
    exit 1
}

# Short allocation stacks: the crash report still names the faulty access in
# full, and every allocation costs far less to record.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:malloc_context_size=2}"
# One known false report of glibc's, named in the file.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# run_target TARGET SECONDS
run_target() {
    local target="$1" seconds="$2"
    local exe="$build_dir/tests/fuzz/fuzz_$target"
    local work="$build_dir/fuzz-corpus/$target"
    local artifacts="$build_dir/fuzz-artifacts/$target/"
    local log="$build_dir/fuzz-logs/$target"
    local flags=()
    [ -f "$here/$target.dict" ] && flags=("-dict=$here/$target.dict")
    # Longer inputs only repeat what fits these, at a cost: a settings file holds
    # a few hundred bytes, and 1 KB has room for every section and key with junk
    # around them; the line reads at most 1 KB at a time into a 1 KB log, so 2 KB
    # reaches a full log and a piece split over two reads.
    case "$target" in
        inifile) flags+=("-max_len=1024") ;;
        modemline) flags+=("-max_len=2048") ;;
    esac
    mkdir -p "$work" "$artifacts" "$build_dir/fuzz-logs"

    # Every input that ever broke an invariant, and the seeds, must pass first.
    local known=()
    for f in "$root/tests/data/fuzz/$target"/* "$here/corpus/$target"/*; do
        [ -f "$f" ] && [[ "$f" != *.md ]] && known+=("$f")
    done
    if [ ${#known[@]} -gt 0 ]; then
        "$exe" -runs=1 "${known[@]}" >"$log.known.log" 2>&1 || {
            cat "$log.known.log" >&2
            echo "FAIL: $target breaks on a known input (see above)" >&2
            return 1
        }
    fi

    local start=$SECONDS
    if ! "$exe" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$work" "$here/corpus/$target" \
        >"$log.run.log" 2>&1; then
        tail -60 "$log.run.log" >&2
        echo "FAIL: $target; the input is in $artifacts" >&2
        return 1
    fi
    local runs rate
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log.run.log" | grep -o '[0-9]*$' || true)"
    rate="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log.run.log" | grep -o '[0-9]*$' || true)"
    echo "$target: ${#known[@]} known inputs passed; fuzzed $((SECONDS - start)) s," \
         "${runs:-?} runs (${rate:-?} a second), no failure"
}

status=0
if [ "$mode" = short ]; then
    for t in "${targets[@]}"; do
        run_target "$t" "${LINEKO_FUZZ_SECONDS:-20}" || status=1
    done
else
    run_target "$long_target" "$long_seconds" || status=1
fi
exit $status
