#!/usr/bin/env python3
"""Builds the Debian package from a scratch copy of the sources, the Debian way
(dpkg-source, then dpkg-buildpackage -b with nocheck: the tests run elsewhere),
and checks it: lintian on the source and binary packages, one version in
CMake, the changelog, the metadata and the programs, the file list and the
dependencies, an install into a scratch root with dpkg --root and the removal
of every path dpkg listed, the software-centre metadata and the desktop entry,
and the installed launcher starting the installed program on a display.

    test_package.py --source DIR --work DIR --version V --app-id ID

Exits 77 (skipped) when the packaging or desktop tools are missing
(tools/install-deps.sh all installs them).
"""

import argparse
import configparser
import contextlib
import email.utils
import gzip
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from scriptchecks import check, outcome, run  # noqa: E402

SKIPPED = 77
TOOLS = ["dpkg-buildpackage", "dpkg-source", "dh", "lintian", "appstreamcli",
         "desktop-file-validate", "Xvfb", "xauth", "dbus-run-session", "xdotool", "xprop"]
START_LIMIT_S = 30  # a bound for a stuck start, not a speed target

def run_logged(command, log, **kwargs):
    """Runs a command with its output in the file `log`."""
    print("$ " + " ".join(str(c) for c in command), flush=True)
    with open(log, "w") as out:
        return subprocess.run([str(c) for c in command], stdout=out, stderr=subprocess.STDOUT,
                              text=True, **kwargs)


def tail(path, lines=60):
    return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])


# --- the scratch copy and the build -------------------------------------------

def copy_sources(source, target):
    """The files git knows or would take (ignored ones left out: build trees, a
    package build's leftovers); a plain copy without the build trees when the
    sources are not a git checkout."""
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        skip = re.compile(r"^(build.*|demo|obj-.*|\.git)$")
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True,
                        ignore=lambda d, names: [n for n in names if Path(d) == source
                                                 and skip.match(n)])
        return
    for name in filter(None, listed.stdout.decode().split("\0")):
        origin = source / name
        if not origin.exists() and not origin.is_symlink():
            continue  # removed in the work tree, not yet in git
        (target / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(origin, target / name, follow_symlinks=False)


def build_packages(source, work, version):
    """dpkg-source and dpkg-buildpackage in a copy; gives the folder of the results."""
    out = work / "out"
    tree = out / f"lineko-{version}"
    tree.mkdir(parents=True)
    copy_sources(source, tree)
    jobs = len(os.sched_getaffinity(0))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DESTDIR", "MAKEFLAGS"))}
    env.update(LC_ALL="C.UTF-8", DEB_BUILD_OPTIONS=f"nocheck parallel={jobs}")
    started = time.monotonic()
    result = run_logged(["dpkg-source", "--build", tree.name], work / "source.log", cwd=out,
                        env=env)
    if not check(result.returncode == 0, "dpkg-source builds the source package:\n" +
                 tail(work / "source.log")):
        return None
    result = run_logged(["dpkg-buildpackage", "-us", "-uc", "-b", "-Pnocheck"], work / "build.log",
                        cwd=tree, env=env)
    print(f"package built in {time.monotonic() - started:.0f} s with {jobs} jobs", flush=True)
    if not check(result.returncode == 0, "dpkg-buildpackage -us -uc -b succeeds:\n" +
                 tail(work / "build.log")):
        return None
    # The results stay for a look; the copy and its build tree go.
    shutil.rmtree(tree)
    return out


# --- checks ---------------------------------------------------------------------

def check_lintian(out, version, arch):
    result = run(["lintian", "--fail-on", "error,warning", "--info", "--pedantic",
                  out / f"lineko_{version}_{arch}.changes", out / f"lineko_{version}.dsc"])
    print(result.stdout, end="")
    reported = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    check(result.returncode == 0 and not reported,
          f"lintian reports no error and no warning (exit {result.returncode}): {reported}")


def changelog_entry(source):
    fields = {}
    for field in ("Version", "Date", "Distribution"):
        result = run(["dpkg-parsechangelog", "-l", source / "debian/changelog", "-S", field])
        fields[field] = result.stdout.strip()
    return fields


def check_versions(source, root, deb, version):
    """The one version: CMake's (given), the changelog's, the package's, the
    metadata's newest release (of the changelog's date), the programs' and the
    manual pages'."""
    entry = changelog_entry(source)
    check(entry["Version"] == version,
          f"debian/changelog's newest entry is {version} (found {entry['Version']!r})")
    deb_version = run(["dpkg-deb", "--field", deb, "Version"]).stdout.strip()
    check(deb_version == version, f"the package is version {version} (found {deb_version!r})")

    releases = metainfo(root).findall("releases/release")
    newest = releases[0].attrib if releases else {}
    try:
        date = email.utils.parsedate_to_datetime(entry["Date"]).date().isoformat()
    except (TypeError, ValueError):
        date = None
    check(newest.get("version") == version and newest.get("date") == date,
          f"the metadata's newest release is {version} of {date}, as in the changelog "
          f"(found {newest})")

    for name in ("lineko", "lineko-modemsim"):
        result = run([root / "usr/bin" / name, "--version"])
        check(result.returncode == 0 and result.stdout == f"{name} {version}\n",
              f"the installed {name} --version gives {name} {version} (got {result.returncode}, "
              f"{result.stdout!r})")
    for page in sorted((root / "usr/share/man/man1").glob("*.1.gz")):
        with gzip.open(page, "rt", encoding="utf-8") as text:
            title = next((line for line in text if line.startswith(".TH ")), "")
        check(f'"Lineko {version}"' in title, f"{page.name} is of version {version} ({title!r})")


def metainfo(root):
    path = next(iter((root / "usr/share/metainfo").glob("*.metainfo.xml")), None)
    try:
        return ElementTree.parse(path).getroot()
    except (OSError, TypeError, ElementTree.ParseError):
        return ElementTree.Element("missing")


def expected_files(app_id):
    return {
        "/usr/bin/lineko", "/usr/bin/lineko-desktop", "/usr/bin/lineko-modemsim",
        f"/usr/share/applications/{app_id}.desktop",
        f"/usr/share/metainfo/{app_id}.metainfo.xml",
        "/usr/share/icons/hicolor/256x256/apps/lineko.png",
        "/usr/share/icons/hicolor/scalable/apps/lineko.svg",
        "/usr/share/man/man1/lineko.1.gz", "/usr/share/man/man1/lineko-desktop.1.gz",
        "/usr/share/man/man1/lineko-modemsim.1.gz",
        "/usr/share/doc/lineko/README.md.gz", "/usr/share/doc/lineko/changelog.gz",
        "/usr/share/doc/lineko/copyright",
        # To be filled in and copied by hand: nothing goes to /etc.
        "/usr/share/lineko/udev/70-lineko-modem.rules",
    }


RELATION = re.compile(r"^([a-z0-9][a-z0-9+.-]+)(?::[a-z0-9-]+)?\s*"
                      r"(?:\(\s*(<<|<=|=|>=|>>)\s*([^)\s]+)\s*\))?$")


def provided_here(name):
    """Whether an installed package provides the virtual package `name`, as apt
    takes it (libphonenumber8 provides libphonenumber8-protobuf32)."""
    query = subprocess.run(["dpkg-query", "-W", "-f=${Status}\t${Provides}\n"],
                           capture_output=True, text=True)
    for line in query.stdout.splitlines():
        status, _, provides = line.partition("\t")
        names = {m.group(1) for m in (RELATION.match(p.strip()) for p in provides.split(","))
                 if m}
        if status.endswith(" installed") and name in names:
            return True
    return False


def satisfied_here(alternative):
    """Whether a package installed on this machine meets one dependency."""
    match = RELATION.match(alternative.strip())
    if not match:
        return False
    name, relation, wanted = match.groups()
    query = subprocess.run(["dpkg-query", "-W", "-f=${Status}\t${Version}", name],
                           capture_output=True, text=True)
    status, _, installed = query.stdout.partition("\t")
    if query.returncode != 0 or not status.endswith(" installed"):
        return relation is None and provided_here(name)
    operator = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}.get(relation)
    return operator is None or subprocess.run(
        ["dpkg", "--compare-versions", installed, operator, wanted]).returncode == 0


def check_dependencies(deb):
    depends = run(["dpkg-deb", "--field", deb, "Depends"]).stdout.strip()
    print(f"Depends: {depends}")
    groups = [g.strip() for g in depends.split(",") if g.strip()]
    names = {RELATION.match(a.strip()).group(1) for g in groups for a in g.split("|")
             if RELATION.match(a.strip())}
    # The SQLite driver is loaded at run time, where shlibs cannot see it; the
    # libraries the programs link come from shlibs.
    for name in ("libqt6sql6-sqlite", "libqt6widgets6", "libqt6serialport6", "libqt6sql6",
                 "libqt6dbus6"):
        check(name in names, f"the package depends on {name}")
    unmet = [g for g in groups if not any(satisfied_here(a) for a in g.split("|"))]
    check(not unmet, f"every dependency is met by this Debian's packages; not: {unmet}")


def dpkg_root(root, *args):
    return run(["dpkg", f"--root={root}", "--force-not-root", *args])


def install_into(root, deb):
    """An install by dpkg into an empty root; its libraries are this machine's
    (checked apart), hence --force-depends. Gives the paths dpkg lists."""
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"):
        (root / folder).mkdir(parents=True, exist_ok=True)
    (root / "var/lib/dpkg/status").touch()
    result = dpkg_root(root, "--force-depends", "--install", deb)
    print(result.stdout, end="")
    if not check(result.returncode == 0, "dpkg --root installs the package"):
        return []
    return [line for line in dpkg_root(root, "--listfiles", "lineko").stdout.splitlines()
            if line.startswith("/")]


def check_files(root, listed, app_id):
    files = {p for p in listed if not (root / p.lstrip("/")).is_dir()}
    expected = expected_files(app_id)
    check(files == expected, "the package holds exactly its files; "
          f"unexpected: {sorted(files - expected)}, missing: {sorted(expected - files)}")


def check_metadata(root, app_id):
    path = root / f"usr/share/metainfo/{app_id}.metainfo.xml"
    for command in (["appstreamcli", "validate", "--pedantic", "--no-net", path],
                    ["appstreamcli", "validate-tree", "--pedantic", "--no-net", root]):
        result = run(command)
        print(result.stdout, end="")
        issues = [line for line in result.stdout.splitlines() if re.match(r"^[EWIP]: ", line)]
        check(result.returncode == 0 and not issues,
              f"{' '.join(map(str, command[:2]))} reports nothing (exit {result.returncode}): "
              f"{issues}")
    component = metainfo(root)
    check(component.findtext("id") == app_id, f"the metadata's id is {app_id}")
    launchable = component.find("launchable[@type='desktop-id']")
    check(launchable is not None and launchable.text == f"{app_id}.desktop",
          f"the metadata launches {app_id}.desktop")
    binaries = sorted(b.text for b in component.findall("provides/binary"))
    installed = sorted(p.name for p in (root / "usr/bin").iterdir())
    check(binaries == installed, f"the metadata provides the installed programs {installed} "
                                 f"(found {binaries})")

    entry = root / f"usr/share/applications/{app_id}.desktop"
    result = run(["desktop-file-validate", entry])
    print(result.stdout, end="")
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate passes {entry.name}")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    group = dict(parser["Desktop Entry"]) if parser.has_section("Desktop Entry") else {}
    check(group.get("Exec") == "/usr/bin/lineko-desktop",
          f"the menu entry runs /usr/bin/lineko-desktop (Exec={group.get('Exec')!r})")
    return group


@contextlib.contextmanager
def own_display(work):
    """An Xvfb of its own, with a cookie: the server picks a free display number
    itself (-displayfd), so that displays started at the same time by others
    never collide with it. Gives DISPLAY and XAUTHORITY. -noreset: the program
    tells a missing display by connecting once before Qt does, and a server
    that resets when its last client leaves refuses Qt's connection meanwhile."""
    cookie = secrets.token_hex(16)
    server_auth, client_auth = work / "xauth-server", work / "xauth-client"
    # The server takes every cookie in its file, whatever display it names.
    run(["xauth", "-f", server_auth, "add", ":0", ".", cookie])
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-auth", str(server_auth),
                               "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"],
                              pass_fds=[write_end], stdout=subprocess.DEVNULL,
                              stderr=open(work / "xvfb.log", "w"))
    os.close(write_end)
    try:
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            raise RuntimeError(f"Xvfb gave no display: {tail(work / 'xvfb.log')}")
        run(["xauth", "-f", client_auth, "add", f":{number}", ".", cookie])
        yield {"DISPLAY": f":{number}", "XAUTHORITY": str(client_auth)}
    finally:
        server.terminate()
        server.wait(timeout=START_LIMIT_S)


def check_on_display(root, work, entry):
    """The installed launcher, as the menu runs it, on a display of its own."""
    home = work / "home"
    home.mkdir()
    runtime = work / "xdg-runtime"
    runtime.mkdir(mode=0o700)
    # The installed program is not on PATH: the launcher finds it beside itself.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
           "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": str(runtime)}
    command = ["dbus-run-session", "--", sys.executable, Path(__file__).resolve(),
               "--display-check", root / "usr/bin/lineko-desktop", "--work", work]
    with own_display(work) as display:
        result = run(command, env=dict(env, **display), timeout=120)
    print(result.stdout, end="")
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    seen = json.loads(lines[-1]) if lines else {}
    log = work / "display-check.log"
    output = log.read_text(errors="replace") if log.is_file() else ""
    check(seen.get("exe") == str(root / "usr/bin/lineko"),
          f"the launcher starts the installed program ({seen}); its output:\n{output}")
    check(seen.get("wm_class", [None])[0] == entry.get("StartupWMClass"),
          f"its windows' WM_CLASS {seen.get('wm_class')} matches the entry's StartupWMClass "
          f"{entry.get('StartupWMClass')!r}")
    check((home / ".local/share/lineko").is_dir(), "it runs in ~/.local/share/lineko")
    check(seen.get("exit") == 0, f"it ends with exit code 0 on SIGTERM ({seen})")


def display_check(launcher, log):
    """On the display, in a session bus of its own: starts the launcher, waits for a window of the program,
    reads its WM_CLASS, ends it. Prints what it saw as one JSON line."""
    seen = {}
    output = open(log, "w")
    process = subprocess.Popen([str(launcher)], stdout=output, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + START_LIMIT_S
        window = None
        while window is None and time.monotonic() < deadline and process.poll() is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(process.pid)], capture_output=True, text=True).stdout
            window = found.split()[0] if found.split() else None
            time.sleep(0.1)
        try:
            seen["exe"] = os.readlink(f"/proc/{process.pid}/exe")
        except OSError:
            seen["exe"] = None
        if window:
            out = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True,
                                 text=True).stdout
            seen["wm_class"] = re.findall(r'"([^"]*)"', out)
        process.send_signal(signal.SIGTERM)
        seen["exit"] = process.wait(timeout=START_LIMIT_S)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        output.close()
    print(json.dumps(seen), flush=True)
    return 0


def check_removal(root, listed):
    result = dpkg_root(root, "--remove", "lineko")
    print(result.stdout, end="")
    check(result.returncode == 0, "dpkg --root removes the package")
    left = [p for p in listed if p != "/." and ((root / p.lstrip("/")).exists()
                                                 or (root / p.lstrip("/")).is_symlink())]
    check(not left, f"the removal takes every path dpkg listed; left: {left}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--version")
    parser.add_argument("--app-id")
    parser.add_argument("--display-check", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.display_check:
        return display_check(args.display_check, args.work / "display-check.log")

    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: the package tests need " + ", ".join(missing) +
              " (Debian: tools/install-deps.sh all)")
        return SKIPPED
    source, work = args.source.resolve(), args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()

    out = build_packages(source, work, args.version)
    if out is not None:
        deb = out / f"lineko_{args.version}_{arch}.deb"
        if check(deb.is_file(), f"the build gives {deb.name}; there are: "
                                f"{sorted(p.name for p in out.iterdir())}"):
            check_lintian(out, args.version, arch)
            root = work / "root"
            listed = install_into(root, deb)
            if listed:
                check_files(root, listed, args.app_id)
                check_versions(source, root, deb, args.version)
                check_dependencies(deb)
                entry = check_metadata(root, args.app_id)
                check_on_display(root, work, entry)
                check_removal(root, listed)

    return outcome("package", f"; the build's output is in {work}")


if __name__ == "__main__":
    sys.exit(main())
