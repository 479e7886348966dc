#!/usr/bin/python3
"""The program on the desks people start it on: the demo command as a newcomer
runs it, a Wayland session (Weston, headless, with XWayland), and no display at
all.

    /usr/bin/python3 test_desks.py --lineko PATH --modemsim PATH --work DIR [TEST ...]

Exits 77 (skipped) when the desktop tools or pyatspi are missing; the Wayland
case is skipped without weston and Xwayland.
"""

import os
import re
import shutil
import signal
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import (ERROR_CAPTION, MAIN_TITLE, NO_TRAY, XEMBED, DesktopTest, Failure, Program,  # noqa: E402
                     _Run, command_output, holds_for, wait_until)

SOURCE = Path(__file__).resolve().parent.parent.parent
RING_WITHOUT_NUMBER = "Llamada Entrante... Número NO Enviado!"
INCOMING = "Llamada Entrante"
# The demo's simulator places its first call within 45 seconds.
DEMO_FIRST_CALL_S = 60


def environ_of(pid):
    """The environment a process was started with."""
    raw = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return dict(entry.decode(errors="replace").split("=", 1) for entry in raw if b"=" in entry)


def catches_sigterm(pid):
    """The process has its SIGTERM handler in place."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    caught = next((line.split()[1] for line in status.splitlines()
                   if line.startswith("SigCgt:")), "0")
    return int(caught, 16) & (1 << (signal.SIGTERM - 1)) != 0


def children_named(pid, executable):
    """Processes below `pid` whose program is `executable`."""
    found, parents = [], {pid}
    for _ in range(4):  # the demo script, its subshells, the program
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                stat = (entry / "stat").read_text()
                parent = int(stat.rsplit(")", 1)[1].split()[1])
                exe = os.readlink(entry / "exe")
            except (OSError, ValueError, IndexError):
                continue
            if parent in parents:
                parents.add(int(entry.name))
                if exe == str(executable):
                    found.append(int(entry.name))
    return sorted(set(found))


class NoDisplay(DesktopTest):
    TRAY = NO_TRAY

    def run_without(self, env):
        program = self.start_program(wait=False, env=env)
        code = program.end()
        return code, program.output()

    def test_one_line_and_a_failure_code(self):
        nowhere = {"DISPLAY": ":97", "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None,
                   "XDG_SESSION_TYPE": None}
        cases = [
            ("a display that is not there", nowhere,
             'lineko: cannot open the display ":97"\n'),
            ("no DISPLAY at all", dict(nowhere, DISPLAY=None),
             "lineko: cannot open the display: DISPLAY is not set\n"),
            ("a Wayland session without a compositor, with a dead X", dict(
                nowhere, WAYLAND_DISPLAY="no-such-wayland", XDG_SESSION_TYPE="wayland"),
             'lineko: cannot open the display ":97"\n'),
        ]
        for what, env, line in cases:
            with self.subTest(what):
                code, output = self.run_without(env)
                self.assertNotEqual(code, 0, "exit code")
                self.assertGreater(code, 0, "ended by a signal (Qt's abort)")
                self.assertEqual(output, line)
                self.assertFalse(self.ini.exists(), "the settings file was touched")

    def test_offscreen_needs_no_display(self):
        self.start_modem()
        self.settings()
        program = self.start_program(wait=False, env={
            "DISPLAY": ":97", "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": "offscreen"})
        holds_for("the program running offscreen", program.running, 1.5)
        wait_until("the program ready for SIGTERM", lambda: catches_sigterm(program.pid))
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.end(), 0, "exit code; output:\n" + program.output())
        self.assertIn("Terminal", harness.read_ini(self.ini))


class Weston:
    """A headless Weston with XWayland, in a runtime folder of its own."""

    def __init__(self, test):
        missing = [tool for tool in ("weston", "Xwayland") if shutil.which(tool) is None]
        if missing:
            test.skipTest("a Wayland session needs " + ", ".join(missing) +
                          " (Debian: weston xwayland)")
        # Short: the socket's path must fit in 108 bytes.
        self.runtime = Path(tempfile.mkdtemp(prefix="lineko-wl-"))
        test.addCleanup(shutil.rmtree, self.runtime, True)
        self.socket = "lineko-wayland"
        self.log_path = test.folder / "weston.log"
        log = open(self.log_path, "w")
        test._logs.append(log)
        test.processes.start(
            "weston", ["weston", "--backend=headless-backend.so", "--xwayland",
                       f"--socket={self.socket}", "--idle-time=0"],
            env=dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime)), stdout=log,
            stderr=log)
        match = wait_until("Weston's X server", lambda: re.search(
            r"xserver listening on display (:\d+)", self.log_path.read_text()))
        self.display = match.group(1)

    def session(self):
        """What a program started in this Wayland session finds around it."""
        return {"WAYLAND_DISPLAY": self.socket, "XDG_RUNTIME_DIR": str(self.runtime),
                "DISPLAY": self.display, "XDG_SESSION_TYPE": "wayland",
                "QT_QPA_PLATFORM": None}

    def x_windows(self, title=MAIN_TITLE):
        env = dict(os.environ, DISPLAY=self.display)
        return command_output("xdotool", "search", "--onlyvisible", "--name",
                              f"^{re.escape(title)}$", env=env).split()


class Wayland(DesktopTest):
    TRAY = NO_TRAY

    def test_runs_on_xwayland_and_comes_back_on_a_ring(self):
        weston = Weston(self)
        modem = self.start_modem()
        self.settings()
        program = self.start_program(wait=False, env=weston.session())
        # An X window on Weston's XWayland, not a Wayland surface: xcb it is.
        window = wait_until("the window on XWayland", weston.x_windows)[0]
        self.assertEqual(harness.visible_windows(MAIN_TITLE), [], "a window on the test's X")
        program.main_window()
        harness.wait_equal("the set-up commands", modem.received,
                           harness.SET_UP_COMMANDS)
        # Weston's shell keeps no minimised windows, so Esc leaves it where it is;
        # and its X side names no active window and keeps no X stacking, so the
        # ring is seen acted on, with the window still shown on XWayland.
        modem.command("ring")
        program.wait_status(RING_WITHOUT_NUMBER)
        self.assertEqual(weston.x_windows(), [window], "the window after the ring")
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.end(), 0, "exit code; output:\n" + program.output())
        self.assertIn("Terminal", harness.read_ini(self.ini))

    def test_the_launcher_chooses_xwayland(self):
        weston = Weston(self)
        self.start_modem()
        home = self.folder / "home"
        home.mkdir()
        session = dict(weston.session(), HOME=str(home), XDG_DATA_HOME=None,
                       PATH=f"{_Run.lineko.parent}:{os.environ['PATH']}")
        program = self.start_program(wait=False, env=session,
                                     command=[str(SOURCE / "packaging/lineko-desktop")])
        # No settings file in the new folder: the box about the port comes first.
        wait_until("the error box on XWayland", lambda: weston.x_windows(ERROR_CAPTION))
        self.assertEqual(environ_of(program.pid).get("QT_QPA_PLATFORM"), "xcb")
        # A platform the user chose is left alone.
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.end(), 0, "exit code; output:\n" + program.output())
        chosen = self.start_program(wait=False, env=dict(session, QT_QPA_PLATFORM="offscreen"),
                                    command=[str(SOURCE / "packaging/lineko-desktop")])
        wait_until("the program itself running, ready for SIGTERM", lambda: os.readlink(
            f"/proc/{chosen.pid}/exe") == str(_Run.lineko) and catches_sigterm(chosen.pid))
        self.assertEqual(environ_of(chosen.pid).get("QT_QPA_PLATFORM"), "offscreen")
        chosen.process.send_signal(signal.SIGTERM)
        self.assertEqual(chosen.end(), 0, "exit code; output:\n" + chosen.output())


class Demo(DesktopTest):
    TRAY = XEMBED

    def test_the_demo_rings_within_its_first_call(self):
        demo = self.folder / "demo"
        script = self.start_program(wait=False, command=["bash", str(SOURCE / "tools/demo.sh")],
                                    env={"LINEKO_DEMO_NO_INSTALL": "1",
                                         "LINEKO_DEMO_NO_BUILD": "1",
                                         "LINEKO_BUILD_DIR": str(_Run.lineko.parent.parent),
                                         "LINEKO_DEMO_DIR": str(demo)})
        pids = wait_until("the program started by the demo",
                          lambda: children_named(script.pid, _Run.lineko))
        program = Program.__new__(Program)
        program.__dict__.update(script.__dict__, pid=pids[0])
        program.wait_shown()
        self.assertTrue((demo / "Lineko.INI").is_file(), "the demo's settings file")
        try:
            wait_until("a call on the status line",
                       lambda: (harness.quietly(program.status)() or "").startswith(INCOMING),
                       timeout=DEMO_FIRST_CALL_S)
        except Failure:
            raise Failure(f"no call within {DEMO_FIRST_CALL_S} s of the window opening; "
                          f"status line: {harness.quietly(program.status)()!r}") from None
        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(script.end(), 0, "the demo's exit code")
        self.assertEqual(children_named(script.pid, _Run.modemsim), [])


if __name__ == "__main__":
    sys.exit(harness.main(sys.modules[__name__]))
