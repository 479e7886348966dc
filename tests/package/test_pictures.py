#!/usr/bin/env python3
"""The README's pictures: every picture tools/screenshots.py takes is in docs/,
as its manifest describes it (size in pixels and bytes), the manifest is of the
current version, and the README shows the first two right after its two
commands.

    test_pictures.py --source DIR --version V
"""

import argparse
import json
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from scriptchecks import check, outcome, png_size  # noqa: E402


def taken_by_script(source):
    """The pictures the script takes, in its order, read from its PICTURES table."""
    text = (source / "tools/screenshots.py").read_text(encoding="utf-8")
    table = re.search(r"^PICTURES = \[(.*?)^\]", text, re.S | re.M)
    return re.findall(r'^\s+\("([^"]+\.png)"', table.group(1), re.M) if table else []


def pictures_after_commands(readme):
    """The pictures shown between the README's first shell block and the next
    paragraph of text."""
    lines = readme.splitlines()
    try:
        start = lines.index("```sh")
        end = lines.index("```", start + 1)
    except ValueError:
        return []
    shown = []
    for line in lines[end + 1:]:
        if not line.strip():
            continue
        images = re.findall(r"!\[[^\]]*\]\(([^)\s]+)", line)
        if not images:
            break
        shown += images
    return shown


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    docs = args.source / "docs"

    taken = taken_by_script(args.source)
    check(len(taken) >= 2, f"tools/screenshots.py lists its pictures (found {taken})")
    try:
        manifest = json.loads((docs / "screenshots.json").read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        check(False, f"docs/screenshots.json can be read: {error}")
        manifest = {}
    check(manifest.get("version") == args.version,
          f"the pictures are of version {args.version} (the manifest says "
          f"{manifest.get('version')!r}): run tools/screenshots.py again")
    entries = {e.get("file"): e for e in manifest.get("pictures", [])}
    check(list(entries) == taken, f"the manifest lists the script's pictures {taken} "
                                  f"(found {list(entries)})")
    for name in taken:
        path = docs / name
        entry = entries.get(name, {})
        if not check(path.is_file(), f"docs/{name} is there"):
            continue
        size = png_size(path)
        check(size is not None and size == (entry.get("width"), entry.get("height"))
              and path.stat().st_size == entry.get("bytes"),
              f"docs/{name} is the picture the manifest describes: {size}, "
              f"{path.stat().st_size} bytes; manifest: {entry}")

    shown = pictures_after_commands((args.source / "README.md").read_text(encoding="utf-8"))
    check(shown[:2] == [f"docs/{n}" for n in taken[:2]],
          f"the README shows {taken[:2]} right after its two commands (shows {shown})")

    return outcome("picture")


if __name__ == "__main__":
    sys.exit(main())
