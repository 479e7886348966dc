#!/usr/bin/python3
"""The ring on the desks people use, each headless in a display and a session
bus of its own: the installed program started through lineko-desktop, the modem
simulator ringing, and what the user sees checked from outside (X properties,
the screen reader's view, the desk's own notification daemon on the bus).

    /usr/bin/python3 test_desk_matrix.py --build BUILD --work DIR [--desk NAME ...] [TEST ...]

A desk whose programs are missing is skipped (tools/install-deps.sh desks
installs them); the run exits 77 when every desk was skipped.
"""

import argparse
import configparser
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import uuid
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import desks  # noqa: E402
from desks import Failure, wait_until  # noqa: E402

HERE = Path(__file__).resolve().parent
MAIN_TITLE = "Lineko     Ver 1.0"
TYPIST = "Typist"
NO_NUMBER = "Llamada Entrante... Número NO Enviado!"
CALL_FROM = "Llamada Entrante del Número: "
SKIPPED = 77
# Within this of the ring the window must be on screen.
SHOWN_WITHIN_S = 1.5


class Run:
    build = None
    work = None
    prefix = None
    modemsim = None
    desks = None


class Modem:
    """The simulator on its control channel: one reply line per command."""

    def __init__(self, desk, link):
        log = open(desk.work / "modemsim.log", "w")
        desk.logs.append(log)
        self.process = subprocess.Popen(
            [str(Run.modemsim), "--link", str(link), "--stdin-control", "--exit-with-parent",
             str(os.getpid())], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
            text=True, bufsize=1, start_new_session=True)
        desk.started.append(("modemsim", self.process))
        self.path = self.process.stdout.readline().strip()

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        reply = self.process.stdout.readline().strip()
        if not reply.startswith("ok"):
            raise Failure(f"modem command {text!r}: {reply}")
        return reply[2:].strip()


class NotificationWatch:
    """Every Notify call on the desk's session bus, as dbus-monitor sees it."""

    def __init__(self, desk):
        self.path = desk.work / "notifications.log"
        desk.start_process("notifications", [
            "dbus-monitor", "--session",
            "type='method_call',interface='org.freedesktop.Notifications'"])
        self.log = desk.work / "notifications.log"

    def bodies(self):
        return [call["body"] for call in self.calls()]

    def calls(self):
        """Each Notify call, in order: its replaced id, body, actions (the keys),
        hints (name: value as dbus-monitor prints it) and expiry."""
        text = self.log.read_text(errors="replace")
        found = []
        for block in text.split("method call ")[1:]:
            if "member=Notify" not in block.splitlines()[0]:
                continue
            lines = block.splitlines()[1:]
            args = [line for line in lines if re.match(r"^   \S", line)]
            strings = [re.match(r'^   string "(.*)"$', a) for a in args]
            try:
                replaces = int(re.match(r"^   uint32 (\d+)", args[1]).group(1))
                body = strings[4].group(1)
                timeout = int(re.search(r"int32 (-?\d+)", lines[-1]).group(1))
            except (AttributeError, IndexError, ValueError):
                continue
            # The actions array: its strings come in pairs, key then label.
            start = lines.index("   array [")
            end = lines.index("   ]", start)
            action_strings = re.findall(r'string "([^"]*)"', "\n".join(lines[start:end]))
            hints = dict(re.findall(r'string "([^"]*)"\n\s*variant\s+(.*)',
                                    "\n".join(lines[end:])))
            found.append({"replaces": replaces, "body": body, "actions": action_strings[::2],
                          "hints": hints, "timeout": timeout})
        return found


class DeskCase(unittest.TestCase):
    """One desk, started once for its tests; each test its own program run."""

    DESK = None

    @classmethod
    def setUpClass(cls):
        if cls.DESK is None:
            raise unittest.SkipTest("no desk")
        if Run.desks and cls.DESK.NAME not in Run.desks:
            raise unittest.SkipTest("not asked for")
        missing = cls.DESK.missing()
        if missing:
            raise unittest.SkipTest(f"{cls.DESK.NAME} needs " + ", ".join(missing))
        work = Run.work / cls.DESK.NAME
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        cls.desk = cls.DESK(work)
        try:
            started = time.monotonic()
            cls.desk.start()
            cls.desk.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
            wait_until("the accessibility bus", lambda: cls.read("ready") is True)
            print(f"[{cls.DESK.NAME} up in {time.monotonic() - started:.1f} s] ", end="",
                  flush=True)
        except Exception:
            cls.desk.screenshot(work / "start-failed.png")
            cls.desk.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desk.stop()

    @classmethod
    def read(cls, *what):
        out = cls.desk.run("/usr/bin/python3", str(HERE / "atspi_read.py"),
                           *[str(w) for w in what], timeout=20).stdout
        return json.loads(out) if out.strip() else None

    def setUp(self):
        self.name = self.id().rsplit(".", 2)[-2] + "." + self.id().rsplit(".", 1)[-1]
        self.folder = self.desk.work / self._testMethodName
        self.folder.mkdir()
        self.started_here = len(self.desk.started)
        self.settings_folder = Path(self.desk.env["XDG_DATA_HOME"]) / "lineko"
        shutil.rmtree(self.settings_folder, ignore_errors=True)
        self.settings_folder.mkdir(parents=True)
        self.ini = self.settings_folder / "Lineko.INI"
        self.modem = Modem(self.desk, self.folder / "modem")
        self.ini.write_text("[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\n"
                            "BitStop=1\nNoComm=\nTypeLine=2\n\n[Ports]\n"
                            f"Com1={self.folder / 'modem'}\n")
        self.notifications = NotificationWatch(self.desk)
        self.program = None

    def tearDown(self):
        failed = any(test is self for test, _ in
                     self._outcome.result.failures + self._outcome.result.errors)
        if failed:
            target = Run.work / "failures" / self.name
            target.mkdir(parents=True, exist_ok=True)
            self.desk.screenshot(target / "screen.png")
            (target / "windows.txt").write_text(self.desk.out("xwininfo", "-root", "-tree"))
            for item in list(self.folder.iterdir()) + [self.ini]:
                if item.is_file():
                    shutil.copy(item, target / item.name)
            for log in self.desk.work.glob("*.log"):
                shutil.copy(log, target / log.name)
            print(f"\n{self.name} failed: evidence kept in {target}", flush=True)
        # This test's processes go; the desk stays for the next.
        mine = self.desk.started[self.started_here:]
        del self.desk.started[self.started_here:]
        for _, process in reversed(mine):
            if process.poll() is None:
                process.terminate()
        for _, process in reversed(mine):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    # The program, as the menu starts it.

    def start_program(self):
        self.program = self.desk.start_process(
            "lineko", [str(Run.prefix / "bin" / "lineko-desktop")])
        window = wait_until("the main window", lambda: self.main_window(visible=True))
        wait_until("the window in the screen reader's view",
                   lambda: self.read("status", self.program.pid) is not None)
        return window

    def main_window(self, visible=False):
        mine = set(int(w) for w in self.desk.out(
            "xdotool", "search", "--pid", str(self.program.pid), "--name",
            f"^{re.escape(MAIN_TITLE)}$").split())
        if visible:
            mine = {w for w in mine if self.desk.viewable(w)}
        return min(mine) if mine else None

    def status(self):
        return self.read("status", self.program.pid)

    def to_tray(self, window):
        self.desk.activate(window)
        self.desk.key("Escape")
        wait_until("the window to leave the screen", lambda: not self.desk.viewable(window))

    # The user, typing into another program.

    def start_typist(self):
        typed = self.folder / "typed.txt"
        typed.write_text("")
        self.desk.start_process("xterm", [
            "xterm", "-T", TYPIST, "-geometry", "80x20+300+200", "-e", "sh", "-c",
            f"stty -icanon -echo; exec cat > '{typed}'"])
        window = wait_until("the terminal", lambda: (self.desk.windows_named(TYPIST) or [None])[0])
        self.desk.activate(window)
        return window, typed

    def type_into_focus(self, text, typed, expected):
        self.desk.type_text(text)
        wait_until(f"{expected!r} in the terminal", lambda: typed.read_text() == expected,
                   timeout=10)

    def wait_call_ended(self, window):
        """The call's end: its rings stopped and the window is an ordinary one again."""
        wait_until("the window back among the ordinary ones after the call",
                   lambda: "_NET_WM_STATE_ABOVE" not in self.desk.net_wm_state(window),
                   timeout=30)

    def ring_while_typing(self, call="call 5550123"):
        """Esc; the user types in a terminal; a call rings. Gives the window, the
        terminal and its file, and how long the window took to show."""
        window = self.start_program()
        self.to_tray(window)
        terminal, typed = self.start_typist()
        self.type_into_focus("antes ", typed, "antes ")
        started = time.monotonic()
        self.modem.command(call)
        window = self.wait_back(timeout=10)
        return window, terminal, typed, time.monotonic() - started

    def wait_back(self, timeout=desks.WAIT_S):
        """The main window on screen again (its X window is made anew in the tray)."""
        return wait_until("the window back on screen", lambda: self.main_window(visible=True),
                          timeout=timeout, poll=0.01)


class EveryDesk:
    """The checks every desk shares, mixed into each desk's case."""

    def test_a_ring_reaches_the_user_without_taking_the_keyboard(self):
        window, terminal, typed, took = self.ring_while_typing()
        self.assertLess(took, SHOWN_WITHIN_S, "seconds from the ring to the window on screen")
        self.assertEqual(self.desk.window_desktop(window), self.desk.current_desktop(),
                         "the window's workspace")
        self.assertEqual(self.desk.ordinary_windows_above(window), [],
                         "ordinary windows stacked above the ringing window")
        # The keys typed after the ring go on reaching the terminal.
        # Plain letters: xdotool types others by remapping a key for a moment,
        # which a desk's own keymap handling can race.
        self.type_into_focus("y despues", typed, "antes y despues")
        self.assertEqual(self.desk.active_window(), terminal, "the active window")
        wait_until("the caller's number on the status line",
                   lambda: self.status() == CALL_FROM + "5550123")
        shown = wait_until("the notification with the number", lambda: [
            call for call in self.notifications.calls() if "5550123" in call["body"]])
        self.assertTrue(self.desk.bus_name_owned("org.freedesktop.Notifications"),
                        "the desk's notification daemon")
        # While it rings: it stays until the user acts (critical, no expiry), and
        # a click on it brings the window back.
        self.assertEqual((shown[0]["hints"].get("urgency"), shown[0]["timeout"]), ("byte 2", 0),
                         "the ringing call's notification: urgency and expiry")
        self.assertIn("default", shown[0]["actions"], "the notification's actions")
        self.wait_call_ended(window)
        # Once the call has ended it is updated in place to a normal one and left
        # in the desk's list of notifications.
        ended = wait_until("the notification updated after the call", lambda: [
            call for call in self.notifications.calls()
            if "5550123" in call["body"] and call["hints"].get("urgency") == "byte 1"])
        self.assertNotEqual(ended[-1]["replaces"], 0, "the ended call's notification replaces")
        self.assertNotIn("CloseNotification", self.notifications.log.read_text(errors="replace"),
                         "the program closed a notification")
        # Not in front of the user's work any more: the user's click raises the terminal.
        self.desk.activate(terminal)
        wait_until("the terminal above the window", lambda: self.desk.stacking().index(
            terminal) > self.desk.stacking().index(window))

    def test_a_second_call_without_a_report_shows_no_number(self):
        window, _, _, _ = self.ring_while_typing()
        wait_until("the first caller", lambda: self.status() == CALL_FROM + "5550123")
        self.wait_call_ended(window)
        self.modem.command("ring")
        wait_until("the second call's status line", lambda: self.status() == NO_NUMBER,
                   timeout=10)


class OnOpenbox(EveryDesk, DeskCase):
    DESK = desks.Openbox


class OnLxqt(EveryDesk, DeskCase):
    DESK = desks.Lxqt

    def test_the_task_bar_button_comes_back_after_a_trip_to_the_tray(self):
        window = self.start_program()
        panel = wait_until("the panel", lambda: int(self.desk.out(
            "xdotool", "search", "--classname", "^lxqt-panel$").split()[0]))
        panel_pid = int(re.search(r"= (\d+)", self.desk.out(
            "xprop", "-id", str(panel), "_NET_WM_PID")).group(1))

        def button():
            return MAIN_TITLE in (self.read("buttons", panel_pid) or [])
        wait_until("the window's button on the task bar", button)
        self.to_tray(window)
        wait_until("the button gone with the window", lambda: not button())
        self.modem.command("ring")
        self.wait_back()
        wait_until("the button back on the task bar", button, timeout=10)


class OnLxqtLogout(DeskCase):
    """The logout ends the session: a desk of its own, started for this case alone."""

    DESK = desks.Lxqt

    def test_logout_ends_the_program_cleanly_and_keeps_the_placement(self):
        window = self.start_program()
        self.desk.xdotool("windowmove", "--sync", str(window), "200", "150")
        time.sleep(0.5)
        self.desk.logout()
        try:
            code = self.program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        self.assertEqual(code, 0, "the program's exit code after the logout")
        parser = configparser.ConfigParser(interpolation=None, strict=False)
        parser.optionxform = str
        parser.read_string(self.ini.read_text(errors="replace"))
        self.assertIn("Terminal", parser.sections(), "the placement in Lineko.INI")
        self.assertEqual(parser["Terminal"].get("Minimize"), "No")
        self.assertIn("XPos", parser["Terminal"])


class OnXfce(EveryDesk, DeskCase):
    DESK = desks.Xfce

    def panel_strip(self):
        raw = self.desk.run("import", "-window", "root", "-crop", "1280x28+0+0", "-depth", "8",
                            "rgb:-").stdout
        return raw

    def icon_in_panel(self, before):
        """Where the icon appeared in the panel: the right end of what changed."""
        def changed():
            now = subprocess.run(["import", "-window", "root", "-crop", "1280x28+0+0",
                                  "-depth", "8", "rgb:-"], env=self.desk.env,
                                 capture_output=True).stdout
            if len(now) != len(before):
                return None
            columns = [x for x in range(1280)
                       if any(now[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3] !=
                              before[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]
                              for y in range(4, 24))]
            return max(columns) if columns else None
        right = wait_until("the icon in the panel", changed)
        return right - 10, 13

    def test_a_double_click_on_the_icon_restores_and_keeps_the_workspace(self):
        window = self.start_program()
        before = subprocess.run(["import", "-window", "root", "-crop", "1280x28+0+0", "-depth",
                                 "8", "rgb:-"], env=self.desk.env, capture_output=True).stdout
        self.to_tray(window)
        time.sleep(1)
        x, y = self.icon_in_panel(before)
        workspace = self.desk.current_desktop()
        self.desk.click(x, y, repeat=2, delay_ms=150)
        window = self.wait_back()
        time.sleep(1)
        self.assertEqual(self.desk.current_desktop(), workspace, "the workspace after the click")
        wait_until("the window active", lambda: self.desk.active_window() == window)

    def test_a_ring_on_workspace_2_shows_the_window_there(self):
        window = self.start_program()
        self.to_tray(window)
        self.desk.set_desktop(1)
        self.modem.command("ring")
        window = self.wait_back(timeout=5)
        self.assertEqual(self.desk.window_desktop(window), 1, "the window's workspace")
        self.assertEqual(self.desk.current_desktop(), 1, "the workspace the user looks at")


class OnPlasma(EveryDesk, DeskCase):
    DESK = desks.Plasma


class OnGnome(EveryDesk, DeskCase):
    DESK = desks.Gnome


class OnGnomeAppIndicator(EveryDesk, DeskCase):
    DESK = desks.GnomeAppIndicator

    def test_the_program_never_vanishes_from_the_user(self):
        window = self.start_program()
        self.to_tray(window)
        wait_until("the icon in the top bar", lambda: self.desk.items_of(self.program.pid))
        terminal, typed = self.start_typist()
        self.type_into_focus("antes ", typed, "antes ")
        # From the ring until the icon has gone, every look finds the window on
        # screen or the icon in the tray. The icon is looked for first: it may
        # leave only after the window has shown, never the other way round.
        self.modem.command("ring")
        looks = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            icon = bool(self.desk.items_of(self.program.pid))
            shown = self.main_window(visible=True) is not None
            looks.append((shown, icon))
            if shown and not icon:
                break
        self.assertEqual([look for look in looks if look == (False, False)], [],
                         "looks that found neither the window nor the icon")
        self.assertEqual(looks[-1], (True, False), "the window shown and the icon gone")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--desk", action="append", help="only these desks")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    Run.build, Run.work, Run.desks = args.build.resolve(), args.work.resolve(), args.desk
    shutil.rmtree(Run.work, ignore_errors=True)
    Run.work.mkdir(parents=True)
    # Every process of the run carries the marker, for the clean-up at its end.
    os.environ["LINEKO_E2E_RUN"] = uuid.uuid4().hex
    # The program as a user has it: installed, and started through its launcher.
    Run.prefix = Run.work / "prefix"
    install = subprocess.run(["cmake", "--install", str(Run.build), "--prefix", str(Run.prefix)],
                             capture_output=True, text=True)
    if install.returncode != 0:
        print(install.stdout + install.stderr)
        return 1
    Run.modemsim = Run.prefix / "bin" / "lineko-modemsim"
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(args.tests, module) if args.tests else \
        loader.loadTestsFromModule(module)
    started = time.monotonic()
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    left = desks._end_marked(f"LINEKO_E2E_RUN={os.environ['LINEKO_E2E_RUN']}".encode(), grace_s=0)
    print(f"desk tests took {time.monotonic() - started:.1f} s", flush=True)
    if left:
        # The desks' own helpers, started by their buses, outlive them by a moment.
        print(f"ended {len(left)} processes the desks had left behind")
    if result.testsRun == len(result.skipped):
        return SKIPPED
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
