#!/usr/bin/env python3
"""Installs the build into a temporary prefix, checks what landed there, starts
the program the way the desktop entry does, and uninstalls again.

The prefix has a blank, a dollar and a per cent sign in its name, so the
quoting of the desktop entry's Exec line and of the launcher is exercised too.
"""

import argparse
import configparser
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

START_LIMIT_S = 30  # a bound for a stuck start, not a speed target
SIGTERM_BIT = 1 << (signal.SIGTERM - 1)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def run(command, **kwargs):
    print("$ " + " ".join(str(c) for c in command), flush=True)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)


def exec_arguments(value):
    """The words of a desktop entry's Exec value: the string escapes first, then
    the quoting of the command line, then %% as a plain per cent sign."""
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(value[i + 1], value[i + 1])
            i += 2
        else:
            unescaped += value[i]
            i += 1
    words, word, quoted, in_word, i = [], "", False, False, 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted:
            if c == "\\" and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
                word += unescaped[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                word += c
        elif c == '"':
            quoted, in_word = True, True
        elif c == " ":
            if in_word:
                words.append(word)
            word, in_word = "", False
        else:
            word += c
            in_word = True
        i += 1
    if in_word:
        words.append(word)
    return [expand_field_codes(w) for w in words]


def expand_field_codes(word):
    """%% is a per cent sign; any other % starts a field code, which the
    desktop would replace: shown as <%x> so that it never matches a path."""
    out, i = "", 0
    while i < len(word):
        if word[i] == "%" and i + 1 < len(word):
            out += "%" if word[i + 1] == "%" else f"<%{word[i + 1]}>"
            i += 2
        else:
            out += word[i]
            i += 1
    return out


def files_under(root):
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            found.add(Path(dirpath, name))
    return found


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_installed(prefix, manifest, source):
    bindir = prefix / "bin"
    for name in ("lineko", "lineko-modemsim", "lineko-desktop"):
        path = bindir / name
        check(path.is_file() and os.access(path, os.X_OK), f"{path} is an executable file")

    if check(shutil.which("desktop-file-validate") is not None,
             "desktop-file-validate is installed (Debian: desktop-file-utils)"):
        entry_path = prefix / "share/applications/lineko.desktop"
        result = run(["desktop-file-validate", entry_path])
        print(result.stdout, end="")
        check(result.returncode == 0 and "error" not in result.stdout
              and "warning" not in result.stdout, f"{entry_path} is a valid desktop entry")

    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(prefix / "share/applications/lineko.desktop", encoding="utf-8")
    group = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}
    for key, value in {"Type": "Application", "Name": "Lineko", "Icon": "lineko",
                       "Terminal": "false",
                       "Comment": "Identificador de llamadas y marcador telefónico para módem"
                       }.items():
        check(group.get(key) == value, f"desktop entry has {key}={value} (found {group.get(key)!r})")
    categories = group.get("Categories", "").split(";")
    check("Telephony" in categories and "Network" in categories,
          f"desktop entry is under Network and Telephony (found {categories})")
    launcher = bindir / "lineko-desktop"
    exec_words = exec_arguments(group.get("Exec", ""))
    check(exec_words == [str(launcher)],
          f"desktop entry runs {launcher} (Exec gives {exec_words})")

    png = prefix / "share/icons/hicolor/256x256/apps/lineko.png"
    check(png.is_file() and png_size(png) == (256, 256), f"{png} is a 256 x 256 PNG")
    svg = prefix / "share/icons/hicolor/scalable/apps/lineko.svg"
    try:
        root_tag = ElementTree.parse(svg).getroot().tag
    except (OSError, ElementTree.ParseError) as error:
        root_tag = str(error)
    check(root_tag == "{http://www.w3.org/2000/svg}svg", f"{svg} is an SVG drawing ({root_tag})")

    readme = prefix / "share/doc/lineko/README.md"
    check(readme.is_file() and readme.read_bytes() == (source / "README.md").read_bytes(),
          f"{readme} is the README")

    rule = prefix / "share/lineko/udev/70-lineko-modem.rules"
    rule_lines = rule.read_text().splitlines() if rule.is_file() else []
    active = [line for line in rule_lines if line.strip() and not line.lstrip().startswith("#")]
    check(any('ENV{ID_MM_DEVICE_IGNORE}="1"' in line and 'ATTRS{idVendor}=="VVVV"' in line
              and 'ATTRS{idProduct}=="PPPP"' in line for line in active),
          f"{rule} marks the chosen device for ModemManager to ignore, ids left to fill in")
    check(any("/etc/udev/rules.d" in line for line in rule_lines if line.lstrip().startswith("#")),
          f"{rule} says where to copy it")

    # Uninstalling goes by the manifest: whatever the install wrote must be in it.
    listed = {Path(line) for line in manifest.read_text().splitlines() if line}
    check(files_under(prefix) == listed,
          "install_manifest.txt lists exactly the installed files; differences: "
          f"{sorted(str(p) for p in files_under(prefix) ^ listed)}")

    result = run([bindir / "lineko-modemsim", "--help"])
    check(result.returncode == 0 and "pseudo-terminal" in result.stdout,
          "the installed lineko-modemsim runs")


def signal_caught(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) & SIGTERM_BIT != 0
    except OSError:
        pass
    return False


def run_from_desktop(command, lineko, env, start_in, folder, log):
    """Starts the entry's command, waits until the program itself runs and has
    its SIGTERM handler, ends it with SIGTERM. Returns (exit code, output)."""
    with open(log, "w+") as out:
        process = subprocess.Popen(command, cwd=start_in, env=env, stdout=out,
                                   stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + START_LIMIT_S
            ready = False
            while time.monotonic() < deadline and process.poll() is None:
                try:
                    exe = os.readlink(f"/proc/{process.pid}/exe")
                except OSError:
                    exe = ""
                # The launcher execs the program, so the pid stays the same.
                if exe == str(lineko) and signal_caught(process.pid) and folder.is_dir():
                    ready = True
                    break
                time.sleep(0.05)
            if not ready:
                out.seek(0)
                return None, f"never came up (exit {process.poll()}):\n{out.read()}"
            process.send_signal(signal.SIGTERM)
            code = process.wait(timeout=START_LIMIT_S)
            out.seek(0)
            return code, out.read()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def check_launcher(prefix, work, exec_words):
    lineko = prefix / "bin/lineko"
    elsewhere = work / "started from here"
    elsewhere.mkdir()
    base_env = {
        # The installed bin folder is left off PATH: the launcher finds the
        # program beside itself.
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "offscreen",
    }
    if "XDG_RUNTIME_DIR" in os.environ:
        base_env["XDG_RUNTIME_DIR"] = os.environ["XDG_RUNTIME_DIR"]

    home = work / "home"
    other_home = work / "home two"
    third_home = work / "home three"
    fourth_home = work / "home four"
    for h in (home, other_home, third_home, fourth_home):
        h.mkdir()
    data_home = work / "data home" / "nested"
    bindir = prefix / "bin"
    # (what, HOME, XDG_DATA_HOME or None, the per-user folder, a line put in
    # Lineko.INI before the start that must still be there after it, the
    # command and the folder it is run from)
    cases = [
        ("first start", home, None, home / ".local/share/lineko", None,
         exec_words, elsewhere),
        ("second start, folder and file there", home, None, home / ".local/share/lineko",
         "\n[Ports]\nCom9=/dev/lineko-test-marker\n", exec_words, elsewhere),
        ("XDG_DATA_HOME set", other_home, str(data_home), data_home / "lineko", None,
         exec_words, elsewhere),
        ("XDG_DATA_HOME relative, so ignored", third_home, "relative/data",
         third_home / ".local/share/lineko", None, exec_words, elsewhere),
        # From a shell in the bin folder: $0 is relative to the folder left behind.
        ("started as ./lineko-desktop", fourth_home, None, fourth_home / ".local/share/lineko",
         None, ["./lineko-desktop"], bindir),
    ]
    for number, (what, home_dir, xdg_data, folder, marker, command, start_in) in enumerate(
            cases):
        env = dict(base_env, HOME=str(home_dir))
        if xdg_data is not None:
            env["XDG_DATA_HOME"] = xdg_data
        print(f"-- {what}: HOME={home_dir} XDG_DATA_HOME={xdg_data}", flush=True)
        ini = folder / "Lineko.INI"
        if marker:
            with open(ini, "a") as f:
                f.write(marker)
        else:
            check(not folder.exists(), f"{what}: {folder} does not exist before the start")
        before = sorted(p.name for p in start_in.iterdir())
        code, output = run_from_desktop(command, lineko, env, start_in, folder,
                                        work / f"run{number}.log")
        if not check(code == 0, f"{what}: the program ends with exit code 0 on SIGTERM "
                                f"(got {code}); output:\n{output}"):
            continue
        text = ini.read_text(encoding="utf-8", errors="replace") if ini.is_file() else ""
        check("[Terminal]" in text, f"{what}: the program wrote {ini}; it holds:\n{text}")
        if marker:
            check(marker in text, f"{what}: the existing {ini} was kept; it holds:\n{text}")
        after = sorted(p.name for p in start_in.iterdir())
        check(after == before, f"{what}: nothing written in the folder the launcher was "
                               f"started from: {before} before, {after} after")
    check(not (other_home / ".local").exists(), "with XDG_DATA_HOME set, ~/.local is left alone")


def check_uninstall(build, cmake, prefix):
    # Files of other programs in the shared folders must survive, and so must
    # their folders.
    foreign = {prefix / "bin/other-program", prefix / "share/applications/other.desktop",
               prefix / "share/icons/hicolor/256x256/apps/other.png"}
    for path in foreign:
        path.write_text("not Lineko's\n")

    result = run([cmake, "--build", build, "--target", "uninstall"])
    print(result.stdout, end="")
    check(result.returncode == 0, "the uninstall target succeeds")
    left = files_under(prefix)
    check(left == foreign, "after uninstalling only the other programs' files remain; "
          f"differences: {sorted(str(p) for p in left ^ foreign)}")
    for own in ("share/doc/lineko", "share/lineko"):
        check(not (prefix / own).exists(), f"uninstalling removes the folder {own}")

    result = run([cmake, "--build", build, "--target", "uninstall"])
    check(result.returncode == 0 and files_under(prefix) == foreign,
          "uninstalling again, with everything already gone, succeeds and removes nothing else")


def check_staged_install(build, cmake, work):
    """A staged install, as packagers make one: files under DESTDIR, the entry
    naming the final place, and an uninstall that stays inside DESTDIR."""
    stage = work / "stage"
    final = work / "final prefix"
    decoy = final / "bin/lineko"
    decoy.parent.mkdir(parents=True)
    decoy.write_text("the copy already in the final place\n")
    env = dict(os.environ, DESTDIR=str(stage))
    staged = stage / str(final).lstrip("/")

    result = run([cmake, "--install", build, "--prefix", final], env=env)
    if not check(result.returncode == 0, "cmake --install with DESTDIR succeeds:\n" + result.stdout):
        return
    check((staged / "bin/lineko").is_file() and decoy.read_text().startswith("the copy"),
          "with DESTDIR the files go under it, not to the prefix itself")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(staged / "share/applications/lineko.desktop", encoding="utf-8")
    exec_words = exec_arguments(entry.get("Desktop Entry", "Exec", fallback=""))
    check(exec_words == [str(final / "bin/lineko-desktop")],
          f"the staged entry runs the launcher at its final place (Exec gives {exec_words})")

    result = run([cmake, "--build", build, "--target", "uninstall"], env=env)
    check(result.returncode == 0, "the uninstall target with DESTDIR succeeds:\n" + result.stdout)
    check(not files_under(stage), "uninstalling with DESTDIR empties it; left: "
          f"{sorted(str(p) for p in files_under(stage))}")
    check(decoy.is_file(), "uninstalling with DESTDIR leaves the prefix itself alone")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    build = args.build.resolve()
    # A DESTDIR from outside would send the install, and the uninstall, elsewhere.
    os.environ.pop("DESTDIR", None)

    # The test's install replaces the build's manifest; a real install's
    # manifest is put back afterwards, so its uninstall still works.
    manifest = build / "install_manifest.txt"
    saved = manifest.read_bytes() if manifest.exists() else None
    work = Path(tempfile.mkdtemp(prefix="lineko-install-"))
    try:
        prefix = work / "opt lineko$1%u"
        result = run([args.cmake, "--install", build, "--prefix", prefix])
        print(result.stdout, end="")
        if not check(result.returncode == 0, "cmake --install succeeds"):
            return 1
        check_installed(prefix, manifest, args.source)
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(prefix / "share/applications/lineko.desktop", encoding="utf-8")
        exec_words = exec_arguments(entry.get("Desktop Entry", "Exec", fallback=""))
        if exec_words:
            check_launcher(prefix, work, exec_words)
        check_uninstall(build, args.cmake, prefix)
        check_staged_install(build, args.cmake, work)
    finally:
        if saved is not None:
            manifest.write_bytes(saved)
        elif manifest.exists():
            manifest.unlink()
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print(f"\n{len(failures)} check(s) failed.")
        return 1
    print("All install checks passed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
