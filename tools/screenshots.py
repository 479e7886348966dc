#!/usr/bin/python3
"""Takes the pictures in docs/ from the real program on the test desktop of the
end-to-end tests (Xvfb, openbox, trayer, a session bus, the notification daemon
dunst, the modem simulator), and writes docs/screenshots.json beside them: the
program's version and each picture's size. Run it again after a change to what
the pictures show, and commit the pictures with the manifest.

    /usr/bin/python3 tools/screenshots.py [--build build] [--out docs]

The desktop's packages: `bash tools/install-deps.sh pictures`.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "tests/e2e"))
import harness  # noqa: E402
from harness import CONFIG_TITLE, CONFIGURE, EXIT, XEMBED, find, wait_until, walk  # noqa: E402
from scriptchecks import png_size  # noqa: E402  (tests/support, on the path by harness)

# The pictures, in the order the README shows the first ones: (file, what it shows).
PICTURES = [
    ("main-window-call.png", "the main window during a call"),
    ("history.png", "the call history after four calls"),
    ("configuration-search.png", "the configuration window after \"Buscar Módem\""),
    ("notification.png", "the desktop's notification of a call"),
]
MANIFEST = "screenshots.json"

HISTORY_BUTTON = "Historial de Llamadas."
HISTORY_TITLE = "Historial de Llamadas"
FIND_MODEM = "Buscar Módem"
# Rings of one call come at most 8 s apart: this much silence ends the call.
CALL_GAP_S = 8.5
# The calls of the history, oldest first: (number or None for no report, name).
CALLS = [("5550123", "JUAN PEREZ"), ("8475550001", ""), (None, ""), ("P", "")]
# Two USB modems as udev names them: the one Lineko has open, and another.
IN_USE_LINK = "ttyACM0"
OTHER_BY_ID = "serial/by-id/usb-USB_Modem_56K_0002-if00"
DUNSTRC = """[global]
    font = DejaVu Sans 10
    width = 320
    origin = top-right
    offset = 12x36
    frame_width = 1
    padding = 10
    horizontal_padding = 12
    icon_position = left
    max_icon_size = 48
    icon_path = {icons}
    # Every call a notification of its own, as the program asks.
    stack_duplicates = false
    show_indicators = false
    format = "<b>%s</b>\\n%b"
[urgency_normal]
    timeout = 0
"""


def grab(window, path, frame=True):
    """The window as the screen shows it, with its frame; no time stamps, so that
    the same picture gives the same bytes."""
    subprocess.run(["import", *(["-frame"] if frame else []), "-window", str(window), "-strip",
                    "-define", "png:exclude-chunks=date,time", str(path)],
                   check=True, timeout=harness.WAIT_S)


def take(window, path, frame=True):
    """Grabs the window once painting is over: two grabs a quarter second apart
    alike. (A caret that blinks keeps changing over longer times.)"""
    trial = path.with_suffix(".trial.png")
    previous = None
    deadline = time.monotonic() + harness.WAIT_S
    while time.monotonic() < deadline:
        grab(window, trial, frame)
        now = trial.read_bytes()
        if now == previous:
            trial.replace(path)
            return
        previous = now
        time.sleep(0.25)
    raise harness.Failure(f"{path.name}: the window kept changing")


def version_of(lineko):
    out = subprocess.run([str(lineko), "--version"], capture_output=True, text=True,
                         check=True).stdout.split()
    if len(out) != 2 or out[0] != "lineko":
        raise harness.Failure(f"lineko --version gave {out}")
    return out[1]


def dunst_window():
    ids = harness.command_output("xdotool", "search", "--onlyvisible", "--class", "Dunst").split()
    return ids[0] if ids else None


def notifications():
    """How many notifications dunst has: shown, and waiting for room on the screen."""
    counts = [harness.command_output("dunstctl", "count", kind).strip()
              for kind in ("displayed", "waiting")]
    return sum(int(c) for c in counts) if all(c.isdigit() for c in counts) else None


def start_notifications(processes, work, log):
    import dbus
    config = work / "dunstrc"
    # The program's icon, as the installed icon theme would give it.
    config.write_text(DUNSTRC.format(icons=TOP / "ui/resources"))
    processes.start("dunst", ["dunst", "-config", str(config)], stdout=log,
                    stderr=subprocess.STDOUT)
    bus = dbus.SessionBus()
    wait_until("the notification daemon on the bus",
               lambda: bus.name_has_owner("org.freedesktop.Notifications"))


def found_modems(window):
    return [a.name for a in walk(window) if a.getRoleName() == "list item"]


def picture_of_window(program, button, title, ready, shot):
    """Opens a window with the main window's button, waits until `ready` (given
    the window as a screen reader sees it) is done, takes its picture and closes
    it with Esc."""
    program.activate()
    program.press(button)
    window = program.wait_shown(title)
    ready(program.accessible_window(title))
    take(window, shot)
    harness.xdotool("windowactivate", "--sync", window)
    harness.key("Escape")
    program.wait_hidden(title)


def pictures(lineko, modemsim, work, out):
    processes = harness.Processes()
    logs = []
    dev = None

    def log(name):
        logs.append(open(work / f"{name}.log", "w"))
        return logs[-1]
    try:
        processes.start("openbox", ["openbox"], stdout=log("openbox"), stderr=subprocess.STDOUT)
        wait_until("the window manager", lambda: "window id" in harness.command_output(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        wait_until("the accessibility bus", lambda: harness._registry().Registry.getDesktop(0))
        harness.start_tray_host(processes, XEMBED, work, log("trayer"))
        start_notifications(processes, work, log("dunst"))

        folder = work / "lineko"
        folder.mkdir()
        modem = harness.Modem(processes, modemsim, folder / "modem", log("modem"))
        # A short name: the configuration window shows the whole path.
        dev = Path(tempfile.mkdtemp(prefix="dev."))
        (dev / "serial/by-id").mkdir(parents=True)
        (dev / IN_USE_LINK).symlink_to(modem.path)
        other = harness.Modem(processes, modemsim, folder / "other", log("other"))
        (dev / OTHER_BY_ID).symlink_to(other.path)
        harness.write_ini(folder / "Lineko.INI", {
            "IDConfig": {"Port": "Com1", "Speed": "9600", "Parity": "N", "BitData": "8",
                         "BitStop": "1", "NoComm": "", "TypeLine": "2"},
            "Ports": {"Com1": str(dev / IN_USE_LINK)},
        })
        program = harness.Program(processes, lineko, folder, "pictures", tray=XEMBED,
                                  env={"LINEKO_DEVICE_ROOT": str(dev), "LANG": "C.UTF-8"})
        main = program.wait_shown()
        program.main_window()
        wait_until("the modem set up", lambda: modem.received().startswith(
            harness.SET_UP_COMMANDS))
        # One ring a call, so that the calls stand apart after CALL_GAP_S.
        modem.command("rings 1")

        shots = {name: out / name for name, _ in PICTURES}
        for number, (caller, name) in enumerate(CALLS):
            if number:
                time.sleep(CALL_GAP_S)
            modem.command(f"report {'none' if caller is None else 'spaced,before-ring'}")
            modem.command(f"call {caller or ''} {name}".strip())
            # Each call has a notification of its own.
            wait_until(f"call {number + 1} notified", lambda: notifications() == number + 1)
            if number == 0:
                program.wait_status(f"Llamada Entrante del Número: {caller}")
                take(main, shots["main-window-call.png"])
                take(dunst_window(), shots["notification.png"], frame=False)
        time.sleep(CALL_GAP_S)
        subprocess.run(["dunstctl", "close-all"], timeout=harness.WAIT_S)

        def four_calls(table):
            wait_until("the four calls in the history", harness.quietly(
                lambda: sum(a.getRoleName() == "table cell" for a in walk(table)) >= 4 * 5))
        picture_of_window(program, HISTORY_BUTTON, HISTORY_TITLE, four_calls,
                          shots["history.png"])

        def modems_found(window):
            program.click(wait_until(f'the button "{FIND_MODEM}"', harness.quietly(
                lambda: find(window, "push button", FIND_MODEM))))
            wait_until("the modems found", harness.quietly(
                lambda: any("by-id" in item for item in found_modems(window)) and
                any("en uso" in item for item in found_modems(window))))
        picture_of_window(program, CONFIGURE, CONFIG_TITLE, modems_found,
                          shots["configuration-search.png"])

        program.activate()
        program.press(EXIT)
        program.end()
        return shots
    finally:
        processes.end_all()
        for f in logs:
            f.close()
        if dev is not None:
            shutil.rmtree(dev, ignore_errors=True)


def write_manifest(out, version):
    entries = []
    for name, shows in PICTURES:
        size = png_size(out / name)
        if size is None:
            raise harness.Failure(f"{out / name} is not a PNG picture")
        width, height = size
        entries.append({"file": name, "shows": shows, "width": width, "height": height,
                        "bytes": (out / name).stat().st_size})
    manifest = {"version": version, "pictures": entries}
    (out / MANIFEST).write_text(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n",
                                encoding="utf-8")
    return manifest


def inner(args):
    work = args.work
    runtime = work / "xdg-runtime"
    runtime.mkdir(mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = str(runtime)
    os.environ["XDG_CONFIG_HOME"] = str(work / "config")
    os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    staged = work / "pictures"
    staged.mkdir()
    pictures(args.lineko, args.modemsim, work, staged)
    # Only a whole set replaces the pictures.
    args.out.mkdir(parents=True, exist_ok=True)
    for name, _ in PICTURES:
        shutil.copyfile(staged / name, args.out / name)
    manifest = write_manifest(args.out, version_of(args.lineko))
    for entry in manifest["pictures"]:
        print(f"{args.out / entry['file']}: {entry['width']} x {entry['height']}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=TOP / "build",
                        help="the build folder with lineko and lineko-modemsim (default build)")
    parser.add_argument("--out", type=Path, default=TOP / "docs")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--work", type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.out = args.out.resolve()
    args.lineko = (args.build / "app/lineko").resolve()
    args.modemsim = (args.build / "tools/modemsim/lineko-modemsim").resolve()
    if args.inner:
        return inner(args)

    missing = harness.missing_prerequisites() + [
        t for t in ("dunst", "dunstctl") if shutil.which(t) is None]
    missing += [str(p) for p in (args.lineko, args.modemsim) if not p.is_file()]
    if missing:
        print("missing: " + ", ".join(missing) + " (bash tools/install-deps.sh pictures; "
              "build first)", file=sys.stderr)
        return 1
    work = Path(subprocess.run(["mktemp", "-d", "/tmp/lineko-pictures-XXXXXX"],
                               capture_output=True, text=True, check=True).stdout.strip())
    marker = uuid.uuid4().hex
    code = 1
    command = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -nolisten tcp",
               "dbus-run-session", "--", sys.executable, str(Path(__file__).resolve()),
               "--inner", "--build", str(args.build.resolve()), "--out", str(args.out),
               "--work", str(work)]
    try:
        code = subprocess.run(command, env=dict(os.environ, **{harness.MARKER: marker})).returncode
    finally:
        left = harness._end_marked(f"{harness.MARKER}={marker}".encode())
        if code == 0:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"the desktop's logs are kept in {work}", file=sys.stderr)
    if left:
        print(f"processes left behind had to be killed: {left}", file=sys.stderr)
    return code


if __name__ == "__main__":
    sys.exit(main())
