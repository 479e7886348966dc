#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says, without
# changing them. Lists the files that differ and exits 1 if there are any.
#   bash tools/check-format.sh           every tracked source file
#   bash tools/check-format.sh FILE...   only these
# Fix a file with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-}
if [ -z "$clang_format" ]; then
    for c in clang-format clang-format-14; do
        command -v "$c" >/dev/null && { clang_format=$c; break; }
    done
fi
if [ -z "$clang_format" ]; then
    echo "clang-format not found (Debian: clang-format; tools/install-deps.sh installs it)" >&2
    exit 2
fi

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi

bad=()
for f in "${files[@]}"; do
    "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
    printf 'not formatted: %s\n' "${bad[@]}" >&2
    echo "${#bad[@]} of ${#files[@]} files need clang-format -i" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
