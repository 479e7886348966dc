#!/usr/bin/python3
"""The tray on real desktops, of each kind: an XEmbed tray (trayer), a
StatusNotifierItem tray (lxqt-panel, driven over the bus as a host drives it),
and no tray at all; the tray host going away; a ring while the tray's menu is
open. Beside the program, a bare tray icon (the tray probe) shows the tray's
kind as decided at start and the host watch.

    /usr/bin/python3 test_trays.py --lineko PATH --modemsim PATH --trayprobe PATH
                                   --work DIR [TEST ...]

Exits 77 (skipped) when the desktop tools or pyatspi are missing; the cases of
a tray host that is not installed are skipped.
"""

import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import (ERROR_CAPTION, NO_TRAY, SNI, XEMBED, DesktopTest,  # noqa: E402
                     _Run, check_stored_from_tray, holds_for, key, sni, tray_host_missing,
                     tray_icon,
                     visible_windows, wait_until, xdotool)

INIT = harness.SET_UP_COMMANDS
# Once the host is gone, the window is back within this.
HOST_GONE_S = 2.0


class TrayScenarios(DesktopTest):
    """Keyboard, ring, SIGTERM, then mouse and menu, on an XEmbed tray."""

    def test_keyboard_ring_and_signal_then_mouse_and_menu(self):
        modem = self.start_modem()
        self.settings()
        # Esc hides the window and the icon appears; a ring brings the window
        # back, in front, and the icon goes; in the tray again, SIGTERM ends the
        # program with 0 and the settings file written.
        run = self.start_program()
        wait_until("the modem set to numeric results", lambda: "verbose=0" in
                   modem.command("status"))
        self.assertIsNone(tray_icon(), "an icon in the tray before the window was minimised")
        run.to_tray()
        modem.command("ring")
        run.expect_back("a ring", ring=True)
        run.to_tray()
        run.process.send_signal(signal.SIGTERM)
        self.assertEqual(run.end(), 0, "exit code after SIGTERM")
        check_stored_from_tray(self.ini)

        # The port was released: a second run opens it and sets the modem up.
        modem.command("clear")
        run = self.start_program()
        wait_until("the modem set up again", lambda: b"ATV0\r" in modem.received())
        self.assertEqual(visible_windows(ERROR_CAPTION), [], "an error box at start")
        # A single left click on the icon does nothing, a double click restores.
        icon = run.to_tray()
        xdotool("mousemove", "--window", icon, "11", "11", "click", "1")
        holds_for("the window hidden after a single click", lambda: run.window() is None, 1.5)
        icon = tray_icon()
        xdotool("mousemove", "--window", icon, "11", "11", "click", "--repeat", "2", "--delay",
                "80", "1")
        run.expect_back("a double click")
        # The right button opens the menu; its "&Close" removes the icon and
        # ends the program the same way.
        icon = run.to_tray()
        xdotool("mousemove", "--window", icon, "11", "11", "click", "3")
        time.sleep(0.5)  # the menu opens on the button; nothing on screen names it
        xdotool("key", "c")  # "&Close"
        self.assertEqual(run.end(), 0, "exit code after the menu's Close")
        self.assertIsNone(tray_icon(), "the icon stayed in the tray")
        check_stored_from_tray(self.ini)


def expect_back_when_the_host_goes(test):
    """The tray host going while the window is in the tray brings it back; then
    the task bar serves, as without a host."""
    test.start_modem()
    test.settings()
    program = test.start_program()
    program.to_tray()
    test.kill_tray_host()
    program.expect_back("the tray host went away", timeout=HOST_GONE_S, asked=False)
    expect_task_bar_without_a_host(test, program)


def expect_task_bar_without_a_host(test, program):
    """With no tray host left, Esc minimises the window to the task bar, where
    a ring finds it; the program still ends with 0 on SIGTERM."""
    program.tray = NO_TRAY
    program.to_tray()
    test.modem.command("ring")
    program.expect_back("a ring on the task bar", ring=True)
    program.process.send_signal(signal.SIGTERM)
    test.assertExits(program)


class XEmbedTrayHost(DesktopTest):

    def test_host_gone_brings_the_window_back(self):
        expect_back_when_the_host_goes(self)

    def test_ring_while_the_menu_is_open(self):
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        wait_until("the set-up commands", lambda: modem.received() == INIT)
        program.to_tray()
        program.tray_menu()
        modem.command("ring")
        holds_for("the window hidden while the menu is open", lambda: program.window() is None,
                  1.5)
        key("Escape")  # the menu goes without a choice
        program.expect_back("the menu closed", timeout=3, ring=True)
        program.process.send_signal(signal.SIGTERM)
        self.assertExits(program)


class StatusNotifierTray(DesktopTest):
    TRAY = SNI

    def test_esc_ring_and_signal(self):
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        harness.wait_equal("the set-up commands", modem.received, INIT)
        self.assertIsNone(program.icon(), "an item on the bus before the window was minimised")

        item = program.to_tray()
        # One click restores on this tray, and the tip says so.
        self.assertEqual(item.tooltip(), "Click para Restaurar...")
        self.assertEqual(visible_windows(harness.MAIN_TITLE), [])
        modem.command("ring")
        program.expect_back("a ring", ring=True)

        program.to_tray()
        program.process.send_signal(signal.SIGTERM)
        self.assertExits(program)
        wait_until("the item gone with the program", lambda: program.icon() is None)
        check_stored_from_tray(self.ini)

    def test_activate_restores(self):
        self.start_modem()
        self.settings()
        program = self.start_program()
        program.to_tray().activate(11, 11)
        program.expect_back("the host's Activate", timeout=3)

    def test_exported_menu_restore_and_close(self):
        self.start_modem()
        self.settings()
        program = self.start_program()
        item = program.to_tray()
        self.assertEqual([label for _, label in item.menu_entries()], ["Restore", "", "Close"])
        item.click_menu("&Restore")
        program.expect_back("the menu's Restore", timeout=3)
        program.to_tray().click_menu("&Close")
        self.assertExits(program)
        wait_until("the item gone", lambda: program.icon() is None)
        check_stored_from_tray(self.ini)

    def test_host_gone_brings_the_window_back(self):
        expect_back_when_the_host_goes(self)


class NoTray(DesktopTest):
    TRAY = NO_TRAY

    def test_esc_goes_to_the_task_bar_and_a_ring_brings_it_back(self):
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        harness.wait_equal("the set-up commands", modem.received, INIT)
        program.to_tray()  # iconic on the task bar
        modem.command("ring")
        program.expect_back("a ring", ring=True)
        program.process.send_signal(signal.SIGTERM)
        self.assertExits(program)


    def test_a_tray_host_that_comes_later_waits_for_the_next_start(self):
        if tray_host_missing(SNI):
            self.skipTest(f"the {SNI} tray host {tray_host_missing(SNI)} is not installed")
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        harness.wait_equal("the set-up commands", modem.received, INIT)
        program.to_tray()  # iconic on the task bar
        modem.command("ring")
        program.expect_back("a ring", ring=True)
        # A StatusNotifierItem panel comes up: this run keeps the task bar.
        self._logs.append(open(self.folder / "late-tray-host.log", "w"))
        harness.start_tray_host(self.processes, SNI, self.folder, self._logs[-1])
        program.to_tray()
        self.assertIsNone(sni.item_of(program.pid), "an item on the bus in the same run")
        modem.command("ring")
        program.expect_back("a ring", ring=True)
        program.process.send_signal(signal.SIGTERM)
        self.assertExits(program)

        # The next start uses the panel, and its click.
        modem.command("clear")
        program = self.start_program()
        program.tray = SNI
        wait_until("the modem set up again", lambda: b"ATV0\r" in modem.received())
        program.to_tray().activate(11, 11)
        program.expect_back("the host's Activate", timeout=3)
        program.process.send_signal(signal.SIGTERM)
        self.assertExits(program)


class Probe:
    """The tray probe's lines, as it prints them."""

    def __init__(self, test):
        if _Run.trayprobe is None:
            test.skipTest("no --trayprobe given")
        self.path = test.folder / "trayprobe.log"
        self.out = open(self.path, "w")
        test._logs.append(self.out)
        self.process = test.processes.start(
            "trayprobe", [str(_Run.trayprobe)], cwd=test.folder, stdout=self.out,
            stderr=subprocess.DEVNULL, env=dict(harness.os.environ, QT_QPA_PLATFORM="xcb"))

    def lines(self):
        return self.path.read_text().splitlines()

    def wait_line(self, line, timeout=harness.WAIT_S):
        wait_until(f"the probe saying {line!r}", lambda: line in self.lines(), timeout)


def start_probe(test, kind):
    """The probe on this test's tray host, once it has said its kind and watch."""
    probe = Probe(test)
    probe.wait_line(f"kind {kind}")
    probe.wait_line(f"watching {'no' if test.TRAY == NO_TRAY else 'yes'}")
    return probe


class ProbeOnXEmbed(DesktopTest):

    def test_kind_and_host_gone(self):
        probe = start_probe(self, "xembed")
        wait_until("the probe's icon in the tray", lambda: '("lineko-trayprobe"' in
                   harness.command_output("xwininfo", "-root", "-tree"))
        self.assertNotIn("host gone", probe.lines())
        self.kill_tray_host()
        probe.wait_line("host gone", timeout=HOST_GONE_S)


class ProbeOnStatusNotifier(DesktopTest):
    TRAY = SNI

    def test_kind_gestures_and_host_gone(self):
        probe = start_probe(self, "sni")
        item = wait_until("the probe's item on the bus", lambda: sni.item_of(probe.process.pid))
        # The test's host calls what panels call: Activate, and the exported menu.
        item.activate(5, 5)
        probe.wait_line("activated 3")  # QSystemTrayIcon::Trigger
        self.assertIn("Restore", [label for _, label in item.menu_entries()])
        item.click_menu("&Restore")
        probe.wait_line("menu restore")
        self.assertNotIn("host gone", probe.lines())
        self.kill_tray_host()
        probe.wait_line("host gone", timeout=HOST_GONE_S)


class ProbeWithoutTray(DesktopTest):
    TRAY = NO_TRAY

    def test_kind_and_nothing_to_watch(self):
        probe = start_probe(self, "xembed")
        holds_for("no host gone without a host", lambda: "host gone" not in probe.lines(), 0.5)


if __name__ == "__main__":
    sys.exit(harness.main(sys.modules[__name__]))
