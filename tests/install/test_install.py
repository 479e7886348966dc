#!/usr/bin/env python3
"""Installs the build into a temporary prefix, checks what landed there, starts
the program the way the desktop entry does, turns starting with the session on
and off, and uninstalls again.

The prefix has a blank, a dollar and a per cent sign in its name, so the
quoting of the desktop entry's Exec line and of the launcher is exercised too.
"""

import argparse
import configparser
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from scriptchecks import check, outcome, png_size, run  # noqa: E402

START_LIMIT_S = 30  # a bound for a stuck start, not a speed target
SIGTERM_BIT = 1 << (signal.SIGTERM - 1)

# Set from the command line: the program's id and version as CMake has them.
APP_ID = None
VERSION = None


def entry_path(prefix):
    return prefix / f"share/applications/{APP_ID}.desktop"


def read_entry(path):
    """The "Desktop Entry" group of a desktop entry file, {} when there is none."""
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return dict(entry["Desktop Entry"]) if entry.has_section("Desktop Entry") else {}


def validate_entry(path, what):
    if not check(shutil.which("desktop-file-validate") is not None,
                 "desktop-file-validate is installed (Debian: desktop-file-utils)"):
        return
    result = run(["desktop-file-validate", path])
    print(result.stdout, end="")
    check(result.returncode == 0 and "error" not in result.stdout
          and "warning" not in result.stdout, f"{what} {path} is a valid desktop entry")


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


def check_installed(prefix, manifest, source):
    bindir = prefix / "bin"
    for name in ("lineko", "lineko-modemsim", "lineko-desktop"):
        path = bindir / name
        check(path.is_file() and os.access(path, os.X_OK), f"{path} is an executable file")

    validate_entry(entry_path(prefix), "the menu entry")
    group = read_entry(entry_path(prefix))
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

    metainfo = prefix / f"share/metainfo/{APP_ID}.metainfo.xml"
    check(metainfo.is_file() and metainfo.read_bytes() ==
          (source / f"packaging/{APP_ID}.metainfo.xml").read_bytes(),
          f"{metainfo} is the software-centre metadata")

    for name in ("lineko", "lineko-modemsim"):
        result = run([bindir / name, "--version"])
        check(result.returncode == 0 and result.stdout == f"{name} {VERSION}\n",
              f"{name} --version gives {name} {VERSION} (got {result.returncode}, "
              f"{result.stdout!r})")

    # Asked its usage, the program answers without a display and opens no window.
    for words in (["--help"], ["-h"]):
        result = run([bindir / "lineko", *words],
                     env=dict(os.environ, DISPLAY="", WAYLAND_DISPLAY=""))
        check(result.returncode == 0 and "lineko --mqtt-password" in result.stdout and
              "lineko(1)" in result.stdout,
              f"lineko {' '.join(words)} prints its usage (got {result.returncode}, "
              f"{result.stdout!r})")

    result = run([bindir / "lineko-modemsim", "--help"])
    check(result.returncode == 0 and "pseudo-terminal" in result.stdout,
          "the installed lineko-modemsim runs")
    check_manual_pages(prefix, source, result.stdout)


def manual_page(path):
    """The page's title line (.TH) and its text with the roff escapes of a dash
    and a backslash undone, or (None, "") when it is missing."""
    if not path.is_file():
        return None, ""
    text = path.read_text(encoding="utf-8")
    title = next((line for line in text.splitlines() if line.startswith(".TH ")), None)
    return title, text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def check_manual_pages(prefix, source, modemsim_help):
    """Each program's page is installed, titled with its name and the version, and
    names what the program takes: every option the simulator's --help lists, and
    every LINEKO_ variable the program's sources read."""
    man1 = prefix / "share/man/man1"
    pages = {}
    for name in ("lineko", "lineko-desktop", "lineko-modemsim"):
        title, text = manual_page(man1 / f"{name}.1")
        pages[name] = text
        check(title is not None and title.split()[1:3] == [f'"{name}"', '"1"']
              and f"Lineko {VERSION}" in title,
              f"{man1}/{name}.1 is the manual page of {name}, version {VERSION} ({title!r})")
    options = set(re.findall(r"(?m)^\s+(?:-\w, )?(--[\w-]+)", modemsim_help))
    check(len(options) > 10, f"lineko-modemsim --help lists its options ({sorted(options)})")
    missing = sorted(o for o in options if o not in pages["lineko-modemsim"])
    check(not missing, f"lineko-modemsim(1) names every option of --help; missing: {missing}")
    variables = set()
    for folder in ("app", "modem", "settings", "history", "ui"):
        for code in (source / folder).rglob("*.cpp"):
            variables |= set(re.findall(r'qEnvironmentVariable\w*\("(LINEKO_\w+)"\)',
                                        code.read_text(encoding="utf-8")))
    check(variables, "the program's sources read LINEKO_ variables (the search found none)")
    missing = sorted(v for v in variables if v not in pages["lineko"])
    check(not missing, f"lineko(1) names every LINEKO_ variable the program reads; missing: "
                       f"{missing}")
    check("--autostart" in pages["lineko-desktop"], "lineko-desktop(1) names --autostart")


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


def check_launcher_questions(prefix, work):
    """Asking the launcher its version or its usage answers and makes nothing: no
    data folder, no autostart entry, nothing where it was asked from."""
    launcher = prefix / "bin/lineko-desktop"
    home = work / "asking home"
    data_home = work / "asking data"
    config_home = work / "asking config"
    asked_from = work / "asking from"
    for folder in (home, data_home, config_home, asked_from):
        folder.mkdir()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "HOME": str(home), "XDG_DATA_HOME": str(data_home),
           "XDG_CONFIG_HOME": str(config_home), "QT_QPA_PLATFORM": "offscreen"}
    for words, answers in ((["--version"], lambda out: out == f"lineko {VERSION}\n"),
                           (["--help"], lambda out: "--autostart on|off" in out),
                           (["-h"], lambda out: "--autostart on|off" in out)):
        print(f"$ {launcher} {' '.join(words)} (in {asked_from})", flush=True)
        try:
            result = subprocess.run([str(launcher), *words], cwd=asked_from, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    timeout=START_LIMIT_S)
            code, out = result.returncode, result.stdout
        except subprocess.TimeoutExpired as e:
            code, out = "none: still running, so killed", e.stdout
        check(code == 0 and answers(out),
              f"lineko-desktop {' '.join(words)} answers (exit {code}, {out!r})")
        made = sorted(str(p) for f in (home, data_home, config_home, asked_from)
                      for p in f.rglob("*"))
        check(not made, f"lineko-desktop {' '.join(words)} makes nothing; made: {made}")


def check_autostart(prefix, work):
    """lineko-desktop --autostart on|off writes and removes the user's XDG
    autostart entry, which starts the program as the menu entry does."""
    launcher = prefix / "bin/lineko-desktop"
    menu = read_entry(entry_path(prefix))
    home = work / "autostart home"
    config_home = work / "config home"
    other = home / ".config/autostart/other.desktop"
    base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                "HOME": str(home)}

    def switch(word, env=base_env):
        return run([launcher, "--autostart", word], env=env)

    entry = home / f".config/autostart/{APP_ID}.desktop"
    check(not entry.exists(), "starting with the session is off until it is turned on")
    result = switch("on")
    check(result.returncode == 0, f"--autostart on succeeds: {result.stdout}")
    validate_entry(entry, "the autostart entry")
    group = read_entry(entry)
    check(exec_arguments(group.get("Exec", "")) == [str(launcher)],
          f"the autostart entry runs {launcher} (Exec={group.get('Exec')!r})")
    for key in ("Type", "Name", "Icon", "Terminal"):
        check(group.get(key) == menu.get(key),
              f"the autostart entry's {key} is the menu entry's ({group.get(key)!r})")

    # A desktop's own switch may have hidden the entry: on is on again.
    entry.write_text(entry.read_text() + "Hidden=true\n")
    other.write_text("[Desktop Entry]\nType=Application\nName=Other\nExec=true\n")
    check(switch("on").returncode == 0 and "Hidden" not in read_entry(entry),
          "--autostart on over an entry the desktop hid makes it start again")
    check(sorted(p.name for p in entry.parent.iterdir()) == sorted([entry.name, other.name]),
          f"nothing else is left in {entry.parent}")

    # The entry starts the program in the menu's folder.
    started_in = work / "autostart started from"
    started_in.mkdir()
    folder = home / ".local/share/lineko"
    code, output = run_from_desktop(
        exec_arguments(group.get("Exec", "")), prefix / "bin/lineko",
        dict(base_env, QT_QPA_PLATFORM="offscreen",
             **{k: os.environ[k] for k in ("XDG_RUNTIME_DIR",) if k in os.environ}),
        started_in, folder, work / "autostart-run.log")
    check(code == 0 and (folder / "Lineko.INI").is_file(),
          f"the autostart entry starts the program in {folder} (exit {code}):\n{output}")

    for word, env, where in (
            ("off", base_env, entry),
            ("off", base_env, entry),  # already off: still fine
            ("on", dict(base_env, XDG_CONFIG_HOME=str(config_home)),
             config_home / f"autostart/{APP_ID}.desktop"),
            ("off", dict(base_env, XDG_CONFIG_HOME=str(config_home)),
             config_home / f"autostart/{APP_ID}.desktop"),
            ("on", dict(base_env, XDG_CONFIG_HOME="relative/config"), entry)):
        result = switch(word, env)
        check(result.returncode == 0 and where.exists() == (word == "on"),
              f"--autostart {word} with XDG_CONFIG_HOME={env.get('XDG_CONFIG_HOME')}: "
              f"{where} {'written' if word == 'on' else 'gone'} (exit {result.returncode}, "
              f"{result.stdout.strip()!r})")
    check(other.is_file(), "--autostart off leaves the other programs' entries alone")
    check(not (work / "relative").exists(), "a relative XDG_CONFIG_HOME is not used")

    # Wrong words change nothing; without HOME there is no folder.
    entry.unlink()
    for words, env, code in ((["maybe"], base_env, 2), ([], base_env, 2),
                             (["on", "now"], base_env, 2), (["on"], {"PATH": base_env["PATH"]}, 1)):
        result = run([launcher, "--autostart", *words], env=env)
        check(result.returncode == code and not entry.exists() and result.stdout.strip(),
              f"--autostart {' '.join(words)} with HOME={env.get('HOME')} fails with {code} and "
              f"says why (got {result.returncode}: {result.stdout.strip()!r})")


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
    exec_words = exec_arguments(read_entry(entry_path(staged)).get("Exec", ""))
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
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    global APP_ID, VERSION
    APP_ID, VERSION = args.app_id, args.version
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
        exec_words = exec_arguments(read_entry(entry_path(prefix)).get("Exec", ""))
        if exec_words:
            check_launcher(prefix, work, exec_words)
        check_launcher_questions(prefix, work)
        check_autostart(prefix, work)
        check_uninstall(build, args.cmake, prefix)
        check_staged_install(build, args.cmake, work)
    finally:
        if saved is not None:
            manifest.write_bytes(saved)
        elif manifest.exists():
            manifest.unlink()
        shutil.rmtree(work, ignore_errors=True)

    return outcome("install")


if __name__ == "__main__":
    sys.exit(main())
