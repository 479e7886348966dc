#!/usr/bin/env bash
# Renders the committed pictures in ui/resources/ from their SVG sources in
# ui/resources/svg/. The build uses the rendered files as they are, so run this
# only after changing a drawing, and commit its output.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
res="$here/../ui/resources"
svg="$res/svg"

missing=()
command -v rsvg-convert >/dev/null 2>&1 || missing+=("rsvg-convert (Debian/Ubuntu: apt-get install librsvg2-bin)")
command -v convert >/dev/null 2>&1 || missing+=("convert (Debian/Ubuntu: apt-get install imagemagick)")
if ((${#missing[@]})); then
    echo "render-pictures.sh: missing tools:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ico NAME SOURCE SIZE...: one ICO holding the drawing at each size, so every
# place that shows it (title bar, tray, task bar, buttons) gets a sharp picture.
ico() {
    local name=$1 source=$2
    shift 2
    local pngs=()
    for size in "$@"; do
        rsvg-convert -w "$size" -h "$size" "$svg/$source" -o "$work/$name-$size.png"
        pngs+=("$work/$name-$size.png")
    done
    convert "${pngs[@]}" "$res/$name"
    echo "  $name ($*)"
}

# jpeg NAME SOURCE BACKDROP: JPEG has no transparency; 4:4:4 keeps one-pixel lines sharp.
jpeg() {
    rsvg-convert "$svg/$2" -o "$work/$1.png"
    convert "$work/$1.png" -background "$3" -flatten -strip -quality 90 -sampling-factor 1x1 \
        "$res/$1"
    echo "  $1"
}

echo "Rendering into $res:"
ico telefono06.ico lineko.svg 16 24 32 48 64
ico telefono11.ico telefono11.svg 16 24 32 48
ico telefono01.ico telefono01.svg 16 24 32 48
ico tools08.ico tools08.svg 16 24 32 48
ico Salir04.ico Salir04.svg 16 24 32 48
ico wizok.ico wizok.svg 16 24 32 48
ico historial.ico historial.svg 16 24 32 48
jpeg Fondonegro.JPG Fondonegro.svg black
jpeg toolbar.jpg toolbar.svg white
# For the desktop's icon theme, installed beside lineko.svg.
rsvg-convert -w 256 -h 256 "$svg/lineko.svg" -o "$res/lineko.png"
echo "  lineko.png (256)"
