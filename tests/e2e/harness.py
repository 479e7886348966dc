"""The desktop harness of the end-to-end tests: the built program on a real X
desktop, driven from outside as a user would.

Outside, it checks the tools and starts the test module again under
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" dbus-run-session --
(exit 77, skipped, when they are missing). Inside, it starts the window manager
(openbox) and the accessibility bus once; each test gets a tray host of the
kind it asks for (XEmbed: trayer; StatusNotifierItem: lxqt-panel; or none), a
scratch folder with its settings file, the modem simulator, and the program,
read the way a screen reader reads it (AT-SPI through pyatspi, with Qt started
with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). On a failure a test keeps a
screenshot, what the screen reader saw, the window tree, the program's output
and the settings file. No process of the run is left behind.

Runs on Debian's /usr/bin/python3, the one that has pyatspi.
"""

import argparse
import configparser
import functools
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest
import uuid
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import sni  # noqa: E402

# What Lineko sends the modem at start, in order.
SET_UP_COMMANDS = b"ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r"
SKIPPED = 77
MAIN_TITLE = "Lineko     Ver 1.0"
ERROR_CAPTION = " Error...!"
TOOLS = ["xvfb-run", "xauth", "dbus-run-session", "openbox", "trayer", "xdotool", "xwininfo",
         "xprop", "import"]
# Bounds that only stop a stuck test; each wait ends as soon as its state is seen.
WAIT_S = 15.0
POLL_S = 0.05

# How the modem simulator hands its output over unless a test says otherwise: a
# line per write, a few ms apart, as a USB modem sends its packets, so that no
# test takes a caller report to come in one read ("off" writes it whole; a
# speed such as "9600" sends byte by byte).
PACE = "lines"

# The tray hosts a test can ask for.
XEMBED, SNI, NO_TRAY = "xembed", "sni", "none"
TRAY_TIP = "Doble Click para Restaurar..."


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


def command_output(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True, timeout=WAIT_S,
                          env=env).stdout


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

    def __init__(self, processes, executable, link, log, pace=PACE):
        self.process = processes.start(
            "modem", [executable, "--link", str(link), "--pace", pace, "--stdin-control",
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


def focused_window():
    """The window with the X input focus, or "" for none."""
    return command_output("xdotool", "getwindowfocus").strip()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=WAIT_S)


def window_state(window_id):
    """The window's WM_STATE as the window manager set it: "Normal", "Iconic" or None."""
    out = command_output("xprop", "-id", str(window_id), "WM_STATE")
    match = re.search(r"window state: (\w+)", out)
    return match.group(1) if match else None


def on_task_bar(window_id):
    """Whether a task bar lists the window: managed (WM_STATE Normal or Iconic) and
    not asking to be left off (_NET_WM_STATE_SKIP_TASKBAR)."""
    if window_state(window_id) not in ("Normal", "Iconic"):
        return False
    return "_NET_WM_STATE_SKIP_TASKBAR" not in command_output(
        "xprop", "-id", str(window_id), "_NET_WM_STATE")


# --- tray hosts -------------------------------------------------------------

LXQT_PANEL_CONF = """panels=panel1

[panel1]
plugins=statusnotifier
position=Top

[statusnotifier]
type=statusnotifier
"""


def start_tray_host(processes, kind, folder, log):
    """Starts a tray host of this kind and waits until a program started now
    would find it. Gives its process (None for no tray)."""
    if kind == XEMBED:
        process = processes.start(
            "trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                       "--height", "24", "--transparent", "false"],
            stdout=log, stderr=subprocess.STDOUT)
        wait_until("the tray host", lambda: '"panel": ("panel" "trayer")' in
                   command_output("xwininfo", "-root", "-tree"))
        return process
    if kind == SNI:
        conf = folder / "lxqt-panel.conf"
        conf.write_text(LXQT_PANEL_CONF)
        process = processes.start("lxqt-panel", ["lxqt-panel", "--configfile", str(conf)],
                                  stdout=log, stderr=subprocess.STDOUT)
        wait_until("a StatusNotifierItem host on the bus", sni.host_registered)
        return process
    return None


def tray_host_missing(kind):
    program = {XEMBED: "trayer", SNI: "lxqt-panel"}.get(kind)
    return program if program and shutil.which(program) is None else None


CONFIG_TITLE = "Configuración de Puerto"

# The main window's controls, by the names a screen reader gives them.
DIAL = "Marcar número telefónico."
HANG_UP = "Colgar la llamada o el servicio."
CONFIGURE = "Confirguración del Puerto de Comunicación"
EXIT = "Salir de la Aplicación."
NUMBER_PROMPT = "No. Telefono:"

AT_SPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
MARKER = "LINEKO_E2E_RUN"


def settle(probe, quiet_s=0.6, timeout=WAIT_S):
    """Waits until probe() has given the same value for `quiet_s` seconds and
    returns it: for reading something only once it has stopped changing."""
    deadline = time.monotonic() + timeout
    value, since = probe(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(POLL_S)
        now = probe()
        if now != value:
            value, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet_s:
            return value
    raise Failure(f"never settled in {timeout:.0f} s; last seen: {value!r}")


def wait_equal(what, read, expected):
    """Waits until read() gives `expected`; a failure says what it gave last."""
    seen = []

    def probe():
        seen[:] = [read()]
        return seen[0] == expected
    try:
        wait_until(what, quietly(probe))
    except Failure:
        raise Failure(f"waited {WAIT_S:.0f} s for {what}: expected {expected!r}, "
                      f"last read {seen[0] if seen else None!r}") from None


def quietly(probe):
    """A probe for wait_until that reads a window being torn down as "not yet"."""
    def guarded():
        try:
            return probe()
        except Exception:
            return None
    return guarded


# --- X, from outside ---------------------------------------------------------

def window_position(window_id):
    """Where a window's inside is on the screen. (xdotool's own geometry counts
    the frame's offset twice under a window manager.)"""
    out = command_output("xwininfo", "-id", str(window_id))
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def windows_of(pid):
    """The shown X windows of a process: its windows, menus and tray icon."""
    return command_output("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()


def key(*keys):
    xdotool("key", "--delay", "60", *keys)


def type_text(text):
    xdotool("type", "--delay", "60", text)


def click_at(x, y, button=1, repeat=1):
    out = command_output("xdotool", "getmouselocation", "--shell")
    here = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    # mousemove --sync waits for a motion, and there is none when the pointer is
    # already there.
    move = [] if (int(here["X"]), int(here["Y"])) == (x, y) else [
        "mousemove", "--sync", str(x), str(y)]
    xdotool(*move, "click", "--repeat", str(repeat), "--delay", "120", str(button))


def viewable(window_id):
    """Whether the window is mapped and all its ancestors are, so it can take a click."""
    return "Map State: IsViewable" in command_output("xwininfo", "-id", str(window_id))


def click_tray_icon(button=1, repeat=1):
    # The icon's window is in trayer's panel before trayer has mapped it; a click
    # then lands on the panel.
    icon = wait_until("the icon in the tray, on screen",
                      lambda: (found := tray_icon()) and viewable(found) and found)
    xdotool("mousemove", "--window", icon, "11", "11", "click", "--repeat", str(repeat),
            "--delay", "80", str(button))


def screenshot(path):
    subprocess.run(["import", "-window", "root", str(path)], timeout=WAIT_S)


# --- the accessibility tree ------------------------------------------------

def _registry():
    import pyatspi  # only once the session bus of the desktop is in the environment
    return pyatspi


def application(pid):
    """The program's accessible application, found by its process id."""
    desktop = _registry().Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                app.clearCache()
                return app
        except Exception:
            continue
    return None


def walk(accessible):
    """The accessible and all its descendants, in tree order."""
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def states(accessible):
    pyatspi = _registry()
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def text_of(accessible):
    try:
        return accessible.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def extents(accessible):
    box = accessible.queryComponent().getExtents(_registry().DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def find(root, role, name=None):
    for a in walk(root):
        if a.getRoleName() == role and (name is None or a.name == name):
            return a
    return None


def describe(root, depth=0):
    """The tree as text, for the evidence of a failure."""
    try:
        line = f"{'  ' * depth}{root.getRoleName()} {root.name!r} {sorted(states(root))}"
        text = text_of(root)
        if text:
            line += f" text={text!r}"
        lines = [line]
        for i in range(root.childCount):
            child = root.getChildAtIndex(i)
            if child is not None:
                lines.append(describe(child, depth + 1))
        return "\n".join(lines)
    except Exception as error:
        return f"{'  ' * depth}<{error}>"


# --- the settings file -----------------------------------------------------

def read_ini(path):
    """The settings file as {section: {key: value}}, keys as written."""
    parser = configparser.ConfigParser(interpolation=None, strict=False, delimiters=("=",))
    parser.optionxform = str
    parser.read_string(Path(path).read_bytes().decode("utf-8", errors="replace"))
    return {s: dict(parser[s]) for s in parser.sections()}


def write_ini(path, sections):
    lines = []
    for section, keys in sections.items():
        lines += [f"[{section}]"] + [f"{k}={v}" for k, v in keys.items()] + [""]
    Path(path).write_text("\n".join(lines), encoding="utf-8")


# --- the program under test ------------------------------------------------

def check_stored_from_tray(settings_path):
    """Closed while in the tray: minimised, no position, the bookkeeping section."""
    ini = read_ini(settings_path)
    if "Terminal" not in ini:
        raise Failure("no [Terminal] placement was stored")
    terminal = ini["Terminal"]
    for key_name, value in {"Maximize": "No", "Minimize": "Yes"}.items():
        if terminal.get(key_name) != value:
            raise Failure(f"[Terminal] {key_name}={terminal.get(key_name)!r}, expected {value!r}")
    for key_name in ("XPos", "YPos", "Width", "Height"):
        if key_name in terminal:
            raise Failure(f"[Terminal] {key_name} stored for a window closed from the tray")
    if "__Dont_Touch_Me__" not in ini:
        raise Failure("the bookkeeping section was not written")


class Program:
    """One run of the built program in a test's folder, read through X and AT-SPI.
    `tray` is the kind of tray host the desktop offered when it started."""

    def __init__(self, processes, lineko, folder, name, tray=XEMBED, env=None, command=None):
        self.log_path = folder / f"lineko-{name}.log"
        self.log = open(self.log_path, "w")
        self.tray = tray
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb")
        for variable, value in (env or {}).items():
            if value is None:
                environment.pop(variable, None)
            else:
                environment[variable] = value
        self.process = processes.start("lineko", command or [str(lineko)], cwd=folder,
                                       env=environment, stdout=self.log,
                                       stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def window(self):
        """The shown main window (of any process), or None; fails if the program ended."""
        if self.process.poll() is not None:
            raise Failure(f"the program ended early with {self.process.returncode}")
        shown = visible_windows(MAIN_TITLE)
        return shown[0] if shown else None

    def end(self, timeout=WAIT_S):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")

    # The tray, of whichever kind.

    def icon(self):
        """The program's tray icon: an X window in trayer, an item on the bus, or
        for no tray the main window when it is iconic on the task bar; else None."""
        if self.tray == XEMBED:
            return tray_icon()
        if self.tray == SNI:
            return sni.item_of(self.pid)
        return next((w for w in self.main_windows() if window_state(w) == "Iconic"), None)

    def main_windows(self):
        """The ids of the program's main windows, shown or not."""
        return command_output("xdotool", "search", "--all", "--pid", str(self.pid),
                              "--name", f"^{re.escape(MAIN_TITLE)}$").split()

    def to_tray(self):
        """Esc in the main window: the window goes and the icon comes."""
        window = wait_until("the main window", self.window)
        xdotool("windowactivate", "--sync", window)
        xdotool("key", "Escape")
        wait_until("the window to leave the screen", lambda: self.window() is None)
        # The window manager moves the focus off the window a moment later; a menu
        # opened before the program hears of it would close at once, as a menu
        # does when its program loses the focus.
        wait_until("the focus to leave the window",
                   lambda: focused_window() not in self.main_windows())
        icon = wait_until("the icon in the tray", self.icon)
        if self.tray != NO_TRAY:
            wait_until("the window off the task bar", lambda: not any(
                on_task_bar(w) for w in self.main_windows()))
        return icon

    def expect_back(self, what, timeout=WAIT_S, ring=False, asked=True):
        """The window back in front and the icon gone, after `what`. A ring's
        window is kept above the others; it and any other return the user did
        not ask for (`asked`) leave the keyboard where it was."""
        window = wait_until(f"the window back after {what}", self.window, timeout)
        wait_until(f"the icon gone after {what}", lambda: self.icon() is None, timeout)
        if ring:
            wait_until(f"the window kept above after {what}", lambda: "_NET_WM_STATE_ABOVE" in
                       command_output("xprop", "-id", str(window), "_NET_WM_STATE"), timeout)
        if ring or not asked:
            holds_for(f"the keyboard left alone after {what}",
                      lambda: active_window() != window, 1.0)
            return window
        wait_until(f"the window in front after {what}",
                   lambda: active_window() == window and self.window() == window, timeout)
        wait_until(f"the window on the task bar after {what}", lambda: on_task_bar(window),
                   timeout)
        return window

    # Windows, as X and as a screen reader see them.

    def shown(self, title=MAIN_TITLE):
        """The ids of the program's shown windows of this title."""
        mine = set(windows_of(self.pid))
        return [w for w in visible_windows(title) if w in mine]

    def wait_shown(self, title=MAIN_TITLE):
        return wait_until(f'the window "{title}" on screen', lambda: self.shown(title))[0]

    def wait_hidden(self, title=MAIN_TITLE):
        wait_until(f'the window "{title}" off the screen', lambda: not self.shown(title))

    def accessible_window(self, title):
        """A top-level window of the program with this title, for the screen reader."""
        def probe():
            app = application(self.pid)
            tops = [app.getChildAtIndex(i) for i in range(app.childCount)] if app else []
            return next((top for top in tops if top is not None and top.name == title), None)
        return wait_until(f'"{title}" in the accessibility tree', quietly(probe))

    def main_window(self):
        """The main window's accessible, shown or hidden: the top level that holds
        the exit button (a hidden window may have lost its title)."""
        def probe():
            app = application(self.pid)
            if app is None:
                return None
            for i in range(app.childCount):
                top = app.getChildAtIndex(i)
                if top is not None and find(top, "push button", EXIT) is not None:
                    return top
            return None
        return wait_until("the main window in the accessibility tree", quietly(probe))

    def button(self, name):
        return wait_until(f'the button "{name}"',
                          quietly(lambda: find(self.main_window(), "push button", name)))

    def number_entry(self):
        return wait_until("the number entry",
                          quietly(lambda: find(self.main_window(), "text", NUMBER_PROMPT)))

    def status(self):
        """The status line: the label that follows the number entry."""
        seen_entry = False
        for a in walk(self.main_window()):
            role = a.getRoleName()
            if role == "text" and a.name == NUMBER_PROMPT:
                seen_entry = True
            elif seen_entry and role == "label":
                return a.name
        raise Failure("no status line after the number entry")

    def modem_log(self):
        """The modem log that the window keeps hidden: its one multi-line text."""
        for a in walk(self.main_window()):
            if a.getRoleName() == "text" and "multi line" in states(a):
                return a
        raise Failure("no modem log in the window")

    def entry_text(self):
        return text_of(self.number_entry())

    def enabled(self, name):
        return "enabled" in states(self.button(name))

    def focused(self):
        """Role and name of the main window's control with the keyboard focus."""
        for a in walk(self.main_window()):
            if "focused" in states(a):
                return a.getRoleName(), a.name
        return None

    def wait_status(self, text):
        wait_equal("the status line", self.status, text)

    # Input from outside.

    def activate(self, title=MAIN_TITLE):
        xdotool("windowactivate", "--sync", self.wait_shown(title))

    def click(self, accessible):
        x, y, w, h = extents(accessible)
        if w <= 0 or h <= 0:
            raise Failure(f"{accessible.name!r} is not on screen")
        click_at(x + w // 2, y + h // 2)

    def press(self, name):
        self.click(self.button(name))

    def type_number(self, number):
        self.activate()
        self.click(self.number_entry())
        type_text(number)
        wait_equal("the number entry", self.entry_text, number)

    def dismiss_error_box(self):
        """Waits for the error box, closes it with Enter and gives its texts."""
        self.wait_shown(ERROR_CAPTION)
        box = self.accessible_window(ERROR_CAPTION)
        texts = [a.name for a in walk(box) if a.getRoleName() == "label" and a.name]
        self.activate(ERROR_CAPTION)
        key("Return")
        self.wait_hidden(ERROR_CAPTION)
        return texts

    def tray_menu(self):
        """The right button on the icon; waits until the menu shows."""
        before = set(windows_of(self.pid))
        click_tray_icon(button=3)
        wait_until("the icon's menu on screen", lambda: set(windows_of(self.pid)) - before)

    def exit_code(self, timeout=WAIT_S):
        return self.end(timeout)

    def running(self):
        return self.process.poll() is None

    def output(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")


# --- tests on the desktop --------------------------------------------------

class _Run:
    """What the tests of one run share."""
    lineko = None
    modemsim = None
    trayprobe = None
    work = None


def pending(reason):
    """Marks a test of behaviour the program does not have yet: it is expected
    to fail, for `reason`. With LINEKO_E2E_STRICT=1 it runs as a plain test,
    to see whether it passes now."""
    def mark(test):
        if os.environ.get("LINEKO_E2E_STRICT") == "1":
            return test

        @functools.wraps(test)
        def expected_to_fail(self, *args, **kwargs):
            print(f"[pending: {reason}] ", end="", flush=True)
            return test(self, *args, **kwargs)
        return unittest.expectedFailure(expected_to_fail)
    return mark


class DesktopTest(unittest.TestCase):
    """A test with a scratch folder of its own and its own processes. On a failure
    it keeps a screenshot, what the screen reader saw, the window tree, the
    program's output and the settings file, and prints where. TRAY is the kind of
    tray host it runs with, started for it alone."""

    TRAY = XEMBED

    def setUp(self):
        missing = tray_host_missing(self.TRAY)
        if missing:
            self.skipTest(f"the {self.TRAY} tray host {missing} is not installed")
        self.name = self.id().split(".", 1)[-1]
        self.folder = _Run.work / "scratch" / self.name
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.ini = self.folder / "Lineko.INI"
        self.processes = Processes()
        self.programs = []
        self.modem = None
        self._logs = []
        self._started = time.monotonic()
        self._logs.append(open(self.folder / "tray-host.log", "w"))
        self.tray_host = start_tray_host(self.processes, self.TRAY, self.folder, self._logs[-1])

    def kill_tray_host(self):
        """The tray host crashes: killed, and its windows or bus name gone."""
        os.killpg(self.tray_host.pid, signal.SIGKILL)
        self.tray_host.wait(timeout=WAIT_S)
        if self.TRAY == SNI:
            wait_until("the watcher off the bus", lambda: not sni.host_registered())
        else:
            wait_until("the tray gone", lambda: '"panel": ("panel" "trayer")' not in
                       command_output("xwininfo", "-root", "-tree"))

    def tearDown(self):
        if self._failed():
            self._keep_evidence()
        self.processes.end_all()
        for log in self._logs + [program.log for program in self.programs]:
            log.close()
        print(f"({time.monotonic() - self._started:.1f} s) ", end="", flush=True)

    def _failed(self):
        result = self._outcome.result
        return any(getattr(test, "test_case", test) is self
                   for test, _ in result.failures + result.errors)

    def _keep_evidence(self):
        target = _Run.work / "failures" / self.name
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir(parents=True)
        screenshot(target / "screen.png")
        trees = []
        for program in self.programs:
            try:
                app = application(program.pid)
            except Exception as error:
                app, trees = None, trees + [f"pid {program.pid}: {error}"]
            if app is not None:
                trees.append(f"pid {program.pid}:\n{describe(app)}")
        (target / "accessibility.txt").write_text("\n\n".join(trees) + "\n")
        (target / "windows.txt").write_text(command_output("xwininfo", "-root", "-tree"))
        (target / "tray-items.txt").write_text(f"{self.TRAY} tray; registered items: "
                                               f"{sni.items()}\n")
        for item in self.folder.iterdir():
            if item.is_file():
                shutil.copy(item, target / item.name)
        print(f"\n{self.name} failed: screenshot, screen reader's view, program output and "
              f"settings file kept in {target}", flush=True)
        for program in self.programs:
            print(f"--- {program.log_path.name}:\n{program.output()}", flush=True)

    # For the scenarios.

    def start_modem(self, link="modem", pace=PACE):
        """A modem simulator whose port is `link` in the test's folder, paced as
        `pace` says; the first one is self.modem."""
        self._logs.append(open(self.folder / f"{link}sim.log", "w"))
        modem = Modem(self.processes, _Run.modemsim, self.folder / link, self._logs[-1], pace)
        self.modem = self.modem or modem
        return modem

    def settings(self, port="Com1", speed="9600", parity="N", data="8", stop="1", dial="2",
                 prefix="", device=None, ports=None):
        """Lineko.INI with these line settings and Com1 standing for `device`, the
        simulator's link unless told otherwise, and any further `ports` (name:
        device). Gives the sections written."""
        com1 = device if device is not None else self.folder / "modem"
        sections = {
            "IDConfig": {"Port": port, "Speed": speed, "Parity": parity, "BitData": data,
                         "BitStop": stop, "NoComm": prefix, "TypeLine": dial},
            "Ports": {name: str(path) for name, path in {"Com1": com1, **(ports or {})}.items()},
        }
        write_ini(self.ini, sections)
        return sections

    def start_program(self, wait=True, env=None, command=None):
        program = Program(self.processes, _Run.lineko, self.folder, str(len(self.programs) + 1),
                          tray=self.TRAY, env=env, command=command)
        self.programs.append(program)
        if wait:
            program.wait_shown()
            program.main_window()
        return program

    def assertExits(self, program):
        self.assertEqual(program.exit_code(), 0, "exit code; output:\n" + program.output())
        wait_until("nothing of the program on screen", lambda: not windows_of(program.pid))

    def assertReceived(self, expected):
        """What the modem got since the last clear, once nothing more comes."""
        self.assertEqual(settle(self.modem.received), expected, "bytes the modem received")


def _processes_marked(marker):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and int(entry.name) != os.getpid():
            try:
                if marker in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                continue
    return found


def _end_marked(marker, grace_s=3.0):
    """Waits for the run's processes to go by themselves, then kills the rest.
    Gives the ones that had to be killed."""
    deadline = time.monotonic() + grace_s
    while time.monotonic() < deadline and _processes_marked(marker):
        time.sleep(0.1)
    left = _processes_marked(marker)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left


def missing_prerequisites():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if not os.access(AT_SPI_LAUNCHER, os.X_OK):
        missing.append(f"{AT_SPI_LAUNCHER} (at-spi2-core)")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        missing.append(f"pyatspi for {sys.executable} (python3-pyatspi)")
    return missing


def main(module):
    """Runs the module's tests on a desktop of their own: outside it, checks the
    tools and starts itself again under xvfb-run and dbus-run-session; inside,
    starts the window manager and the accessibility bus; each test starts its
    own tray host."""
    parser = argparse.ArgumentParser(description=module.__doc__.splitlines()[0])
    parser.add_argument("--lineko", type=Path, required=True)
    parser.add_argument("--modemsim", type=Path, required=True)
    parser.add_argument("--trayprobe", type=Path, help="the tray probe of the tray tests")
    parser.add_argument("--work", type=Path, required=True,
                        help="folder for the scratch folders and what failures keep")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("tests", nargs="*", help="test names as unittest takes them")
    args = parser.parse_args()
    lineko, modemsim, work = (p.resolve() for p in (args.lineko, args.modemsim, args.work))
    _Run.trayprobe = args.trayprobe.resolve() if args.trayprobe else None
    if args.inner:
        return _inner(module, lineko, modemsim, work, args.tests)

    missing = missing_prerequisites()
    if missing:
        print("SKIPPED: the desktop tests need " + ", ".join(missing) +
              " (Debian: tools/install-deps.sh all)", flush=True)
        return SKIPPED
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    started = time.monotonic()
    # Every process of the run inherits the marker, whoever starts it (the
    # accessibility services are started by the session bus).
    marker_value = uuid.uuid4().hex
    env = dict(os.environ, **{MARKER: marker_value})
    command = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -nolisten tcp",
               "dbus-run-session", "--", sys.executable, os.path.abspath(module.__file__),
               "--inner", "--lineko", lineko, "--modemsim", modemsim, "--work", work,
               *(["--trayprobe", _Run.trayprobe] if _Run.trayprobe else []), *args.tests]
    child = subprocess.Popen([str(c) for c in command], env=env, start_new_session=True)

    def forward(signum, frame):
        # The inner run ends its processes itself when told; whatever is left
        # carries the marker.
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, forward)
    try:
        code = child.wait()
    finally:
        left = _end_marked(f"{MARKER}={marker_value}".encode())
    if left:
        print(f"FAILED: processes of the run were left behind and had to be killed: {left}")
        code = code or 1
    print(f"desktop tests took {time.monotonic() - started:.1f} s", flush=True)
    return code


def _interrupt(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def _inner(module, lineko, modemsim, work, names):
    _Run.lineko, _Run.modemsim, _Run.work = lineko, modemsim, work
    runtime = work / "xdg-runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    os.environ["XDG_RUNTIME_DIR"] = str(runtime)
    # Nobody's own window manager or Qt settings.
    os.environ["XDG_CONFIG_HOME"] = str(work / "config")
    os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    # A time-out from outside ends the run through the clean-up below.
    signal.signal(signal.SIGTERM, _interrupt)

    processes = Processes()
    try:
        log = open(work / "desktop.log", "w")
        processes.start("openbox", ["openbox"], stdout=log, stderr=subprocess.STDOUT)
        wait_until("the window manager", lambda: "window id" in
                   command_output("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        # The accessibility bus must be up before the program starts, or Qt does
        # not register with it; asking for the desktop starts it.
        wait_until("the accessibility bus", lambda: _registry().Registry.getDesktop(0))
        loader = unittest.TestLoader()
        suite = (loader.loadTestsFromNames(names, module) if names
                 else loader.loadTestsFromModule(module))
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        processes.end_all()
