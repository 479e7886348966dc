#!/usr/bin/env python3
"""The tray on a real X desktop, driven from outside as a user would.

Runs the built program beside the modem simulator under Xvfb with a window
manager (openbox) and a tray host (trayer), and checks:

  1. Esc hides the window and the icon appears in the tray; a ring from the
     modem brings the window back, in front, and the icon goes; in the tray
     again, SIGTERM ends the program with exit code 0 and the settings file
     written: minimised, no position, the bookkeeping section.
  2. The port was released: a second run opens it. A single left click on the
     icon does nothing, a double click restores; the right button opens the
     menu, whose "&Close" removes the icon and ends the program the same way.

Without an argument --inner the script starts itself again under
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" dbus-run-session --
and exits 77 (skipped) when those tools are missing. Every process it starts is
ended; on a failure the screenshot, the window tree and the program's output
are kept in the work folder.
"""

import argparse
import configparser
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

SKIPPED = 77
TITLE = "Lineko     Ver 1.0"
ERROR_CAPTION = " Error...!"
TOOLS = ["xvfb-run", "xauth", "dbus-run-session", "openbox", "trayer", "xdotool", "xwininfo",
         "xprop", "import"]
# Bounds that only stop a stuck test; each wait ends as soon as its state is seen.
WAIT_S = 15.0
POLL_S = 0.05


class Failure(Exception):
    pass


def wait_until(what, probe, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > deadline:
            raise Failure(f"waited {timeout:.0f} s for {what}; last seen: {last!r}")
        time.sleep(POLL_S)


def holds_for(what, probe, seconds):
    """probe() stays true for `seconds` (something that must not happen, doesn't)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not probe():
            raise Failure(f"{what} no longer holds")
        time.sleep(POLL_S)


def command_output(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=WAIT_S).stdout


class Processes:
    """Everything started here, ended in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, command, **kwargs):
        process = subprocess.Popen(command, start_new_session=True, **kwargs)
        self.started.append((name, process))
        return process

    def end_all(self):
        for _, process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for _, process in reversed(self.started):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


class Modem:
    """The modem simulator on its control channel: one reply line per command."""

    def __init__(self, processes, executable, link, log):
        self.process = processes.start(
            "modem", [executable, "--link", str(link), "--stdin-control",
                      "--exit-with-parent", str(os.getpid())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1)
        self.path = self._line()

    def _line(self):
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT_S)
        if not ready:
            raise Failure("the modem simulator did not answer")
        line = self.process.stdout.readline().strip()
        if not line:
            raise Failure("the modem simulator ended")
        return line

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        reply = self._line()
        if not reply.startswith("ok"):
            raise Failure(f"modem command {text!r}: {reply}")
        return reply[2:].strip()

    def received(self):
        return bytes.fromhex(self.command("received"))


def visible_windows(title):
    out = command_output("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$")
    return out.split()


def tray_icon():
    """The program's icon window inside trayer's panel, or None."""
    tree = command_output("xwininfo", "-root", "-tree").splitlines()
    for i, line in enumerate(tree):
        if '"panel": ("panel" "trayer")' not in line:
            continue
        depth = len(line) - len(line.lstrip())
        for inner in tree[i + 1:]:
            if len(inner) - len(inner.lstrip()) <= depth:
                break
            if '("lineko" "Lineko")' in inner:
                return inner.split()[0]
    return None


def active_window():
    return command_output("xdotool", "getactivewindow").strip()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=WAIT_S)


def read_settings(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


class Run:
    """One run of the program in the work folder."""

    def __init__(self, processes, lineko, work, name):
        self.log_path = work / f"lineko-{name}.log"
        self.log = open(self.log_path, "w")
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.process = processes.start("lineko", [lineko], cwd=work, env=env,
                                       stdout=self.log, stderr=subprocess.STDOUT)

    def window(self):
        if self.process.poll() is not None:
            raise Failure(f"the program ended early with {self.process.returncode}")
        shown = visible_windows(TITLE)
        return shown[0] if shown else None

    def end(self, timeout=WAIT_S):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")


def check_stored_from_tray(settings_path):
    ini = read_settings(settings_path)
    if not ini.has_section("Terminal"):
        raise Failure("no [Terminal] placement was stored")
    terminal = dict(ini.items("Terminal"))
    expected = {"Maximize": "No", "Minimize": "Yes"}
    for key, value in expected.items():
        if terminal.get(key) != value:
            raise Failure(f"[Terminal] {key}={terminal.get(key)!r}, expected {value!r}")
    for key in ("XPos", "YPos", "Width", "Height"):
        if key in terminal:
            raise Failure(f"[Terminal] {key} stored for a window closed from the tray")
    if not ini.has_section("__Dont_Touch_Me__"):
        raise Failure("the bookkeeping section was not written")


def to_tray(run):
    window = wait_until("the main window", run.window)
    xdotool("windowactivate", "--sync", window)
    xdotool("key", "Escape")
    wait_until("the window to leave the screen", lambda: run.window() is None)
    return wait_until("the icon in the tray", tray_icon)


def expect_back(run, what):
    window = wait_until(f"the window back after {what}", run.window)
    wait_until(f"the icon gone after {what}", lambda: tray_icon() is None)
    wait_until(f"the window in front after {what}",
               lambda: active_window() == window and run.window() == window)


def scenario_keyboard_ring_and_signal(processes, args, work, modem):
    run = Run(processes, args.lineko, work, "1")
    wait_until("the main window", run.window)
    wait_until("the modem set to numeric results", lambda: "verbose=0" in modem.command("status"))
    if tray_icon() is not None:
        raise Failure("an icon in the tray before the window was minimised")

    to_tray(run)
    modem.command("ring")
    expect_back(run, "a ring")

    to_tray(run)
    run.process.send_signal(signal.SIGTERM)
    code = run.end()
    if code != 0:
        raise Failure(f"exit code {code} after SIGTERM")
    check_stored_from_tray(work / "Lineko.INI")


def scenario_mouse_and_menu(processes, args, work, modem):
    modem.command("clear")
    run = Run(processes, args.lineko, work, "2")
    wait_until("the main window", run.window)
    # The first run let the port go: this one opens it and sets the modem up.
    wait_until("the modem set up again", lambda: b"ATV0\r" in modem.received())
    if visible_windows(ERROR_CAPTION):
        raise Failure("an error box at start")

    icon = to_tray(run)
    xdotool("mousemove", "--window", icon, "11", "11", "click", "1")
    holds_for("the window hidden after a single click", lambda: run.window() is None, 1.5)

    icon = tray_icon()
    xdotool("mousemove", "--window", icon, "11", "11", "click", "--repeat", "2", "--delay", "80",
            "1")
    expect_back(run, "a double click")

    icon = to_tray(run)
    xdotool("mousemove", "--window", icon, "11", "11", "click", "3")
    time.sleep(0.5)  # the menu opens on the button; nothing on screen names it
    xdotool("key", "c")  # "&Close"
    code = run.end()
    if code != 0:
        raise Failure(f"exit code {code} after the menu's Close")
    if tray_icon() is not None:
        raise Failure("the icon stayed in the tray")
    check_stored_from_tray(work / "Lineko.INI")


def start_desktop(processes, work):
    log = open(work / "desktop.log", "w")
    processes.start("openbox", ["openbox"], stdout=log, stderr=subprocess.STDOUT)
    wait_until("the window manager",
               lambda: "window id" in command_output("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
    processes.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype",
                               "request", "--height", "24", "--transparent", "false"],
                    stdout=log, stderr=subprocess.STDOUT)
    wait_until("the tray host",
               lambda: '"panel": ("panel" "trayer")' in command_output("xwininfo", "-root", "-tree"))


def inner(args):
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    runtime = work / "xdg-runtime"
    runtime.mkdir(mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = str(runtime)
    link = work / "modem"
    (work / "Lineko.INI").write_text(
        "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\nTypeLine=2\n"
        f"NoComm=\n[Ports]\nCom1={link}\n", encoding="utf-8")

    processes = Processes()
    scenario = "desktop"
    try:
        start_desktop(processes, work)
        modem = Modem(processes, args.modemsim, link, open(work / "modem.log", "w"))
        for scenario, body in (("keyboard, ring and SIGTERM", scenario_keyboard_ring_and_signal),
                               ("mouse and menu", scenario_mouse_and_menu)):
            body(processes, args, work, modem)
            print(f"ok: {scenario}")
        return 0
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        shot = work / "failure.png"
        subprocess.run(["import", "-window", "root", str(shot)], timeout=WAIT_S)
        (work / "failure-tree.txt").write_text(command_output("xwininfo", "-root", "-tree"))
        print(f"FAILED in {scenario}: {failure}")
        print(f"screenshot: {shot}; window tree: {work / 'failure-tree.txt'}")
        for log in sorted(work.glob("lineko-*.log")):
            print(f"--- {log.name}:\n{log.read_text(errors='replace')}")
        return 1
    finally:
        processes.end_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lineko", required=True)
    parser.add_argument("--modemsim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--inner", action="store_true")
    args = parser.parse_args()
    args.lineko, args.modemsim, args.work = (os.path.abspath(p) for p in
                                             (args.lineko, args.modemsim, args.work))
    if args.inner:
        return inner(args)

    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: a real X desktop needs " + ", ".join(missing) +
              " (Debian: xvfb xauth dbus-x11 openbox trayer xdotool x11-utils imagemagick)")
        return SKIPPED
    command = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -nolisten tcp",
               "dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
               "--lineko", args.lineko, "--modemsim", args.modemsim, "--work", args.work]
    return subprocess.call(command)


if __name__ == "__main__":
    sys.exit(main())
