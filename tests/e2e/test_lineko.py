#!/usr/bin/python3
"""The built program on a real desktop, beside the modem simulator: what the
user does from outside, what a screen reader reads, what the modem receives and
what the settings file holds afterwards.

    /usr/bin/python3 test_lineko.py --lineko PATH --modemsim PATH --work DIR [TEST ...]

Exits 77 (skipped) when the desktop tools or pyatspi are missing.
"""

import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import (CONFIG_TITLE, CONFIGURE, DIAL, ERROR_CAPTION, EXIT, HANG_UP, MAIN_TITLE,
                     NUMBER_PROMPT, DesktopTest, click_tray_icon, extents, holds_for, key,
                     read_ini, settle, states, text_of, tray_icon, type_text, wait_equal,
                     wait_until, walk, window_position, xdotool)

INIT = harness.SET_UP_COMMANDS
NUMBER = "5550123"

OPEN_FAILED = "NO se pudo Abrir el Puerto."
WRITE_FAILED = "NO se pudo Escribir en el Puerto."
DIALLING = "Marcando Número Telefonico: " + NUMBER
BUSY = "Linea Ocupada."
NO_DIAL_TONE = "NO Hay tono de Marcado, revise la conexión...!"
NO_CARRIER = "NO se Obtuvo Comunicación."
WAITING = "Esperando Acción..."
RING_WITHOUT_NUMBER = "Llamada Entrante... Número NO Enviado!"
CALLER = "Llamada Entrante del Número: " + NUMBER

ENTRY = ("text", NUMBER_PROMPT)
CLOSED_FROM_TRAY = {"Maximize": "No", "Minimize": "Yes"}


class StartUp(DesktopTest):

    def test_first_start_without_settings_file(self):
        self.start_modem()
        program = self.start_program(wait=False)

        # The box comes before the window.
        program.wait_shown(ERROR_CAPTION)
        self.assertEqual(program.shown(MAIN_TITLE), [], "the main window while the box is up")
        self.assertEqual(program.dismiss_error_box(), [OPEN_FAILED])
        program.wait_shown()
        self.assertEqual(program.status(), "")
        self.assertEqual(program.focused(), ENTRY)

        program.type_number(NUMBER)
        program.press(DIAL)
        self.assertEqual(program.dismiss_error_box(), [WRITE_FAILED])
        self.assertEqual(settle(program.status), "", "a failed dial leaves the status line")
        self.assertTrue(program.enabled(DIAL), "a failed dial leaves the dial button")

        x, y, _, _ = extents(program.main_window())
        program.press(EXIT)
        self.assertExits(program)

        saved = read_ini(self.ini)
        self.assertNotIn("IDConfig", saved, "the line settings are written only by Guardar")
        self.assertEqual(saved.get("Terminal"), {"Maximize": "No", "Minimize": "No",
                                                 "XPos": str(x), "YPos": str(y)})
        self.assertEqual(saved.get("__Dont_Touch_Me__"), {"Sectors": "0"})
        self.assertEqual(self.modem.received(), b"")

    def test_port_that_does_not_open(self):
        self.start_modem()
        written = self.settings(device=self.folder / "no-modem-here")
        program = self.start_program(wait=False)

        self.assertEqual(program.dismiss_error_box(), [OPEN_FAILED])
        program.wait_shown()
        # One box only: no command is tried on a port that did not open.
        holds_for("no second error box", lambda: not program.shown(ERROR_CAPTION), 1.0)

        program.press(HANG_UP)
        self.assertEqual(program.dismiss_error_box(), [WRITE_FAILED])
        program.type_number(NUMBER)
        program.press(DIAL)
        self.assertEqual(program.dismiss_error_box(), [WRITE_FAILED])
        self.assertEqual(settle(program.status), "")
        self.assertTrue(program.enabled(DIAL), "a failed dial leaves the dial button")

        program.press(EXIT)
        self.assertExits(program)
        saved = read_ini(self.ini)
        self.assertEqual({s: saved.get(s) for s in written}, written)
        self.assertEqual(saved["Terminal"]["Minimize"], "No")
        self.assertEqual(self.modem.received(), b"")


class Dialling(DesktopTest):
    # dial mode, prefix, the simulator's outcome, the dial command, the status
    # line after the outcome, the dial button after it, pressed with the keyboard
    CASES = [
        ("2", "", "busy", b"ATDT5550123     ;\r", BUSY, False, True),
        ("1", "", "nodialtone", b"ATDP5550123     \r", NO_DIAL_TONE, False, False),
        ("2", "9", "nocarrier", b"ATDT9,5550123     ;\r", NO_CARRIER, True, False),
        ("1", "90", "noanswer", b"ATDP90,5550123     \r", DIALLING, False, False),
    ]

    def test_dial_modes_prefixes_and_outcomes(self):
        modem = self.start_modem()
        # Long enough to read "Marcando..." before the outcome replaces it.
        modem.command("dial-delay 2000")
        for dial, prefix, outcome, command, status, enabled_after, by_keys in self.CASES:
            with self.subTest(dial=dial, prefix=prefix, outcome=outcome):
                written = self.settings(dial=dial, prefix=prefix)
                modem.command("clear")
                modem.command(f"outcome {outcome}")
                program = self.start_program()
                try:
                    self.dial_once(program, command, status, enabled_after, by_keys,
                                   outcome == "noanswer")
                finally:
                    if program.running():
                        program.process.terminate()
                        program.exit_code()
                self.assertEqual(read_ini(self.ini)["IDConfig"], written["IDConfig"])

    def dial_once(self, program, command, status, enabled_after, by_keys, no_answer):
        wait_equal("the set-up commands", self.modem.received, INIT)
        program.type_number(NUMBER)
        if by_keys:
            # Enter in the entry moves on like Tab; Enter on a button presses it.
            key("Return")
            wait_until("the focus on the dial button",
                       lambda: program.focused() == ("push button", DIAL))
            key("Return")
        else:
            program.press(DIAL)
        program.wait_status(DIALLING)
        self.assertFalse(program.enabled(DIAL), "the dial button while dialling")
        wait_equal("the dial command", self.modem.received, INIT + command)

        if no_answer:
            # A result the program does not act on: the log takes it, nothing else.
            wait_until("the result in the log",
                       lambda: text_of(program.modem_log()).rstrip().endswith("8"))
        program.wait_status(status)
        self.assertEqual(program.enabled(DIAL), enabled_after, "the dial button afterwards")
        if status == NO_CARRIER:
            self.assertEqual(program.focused(), ENTRY)
        if no_answer:
            program.press(HANG_UP)
            program.wait_status(WAITING)
            self.assertTrue(program.enabled(DIAL), "the dial button after the hang-up")
            self.assertEqual(program.focused(), ENTRY)
            command += b"ATH\r"
        self.assertReceived(INIT + command)

        program.press(EXIT)
        self.assertExits(program)
        self.assertEqual(read_ini(self.ini)["Terminal"]["Minimize"], "No")


class TrayAndRing(DesktopTest):

    def test_ring_brings_the_window_back_then_the_callers_number(self):
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)

        program.to_tray()
        modem.command("ring")
        program.wait_shown()
        program.wait_status(RING_WITHOUT_NUMBER)
        wait_until("the icon gone", lambda: tray_icon() is None)

        modem.command("rings 2")
        modem.command("ring-interval 1500")
        modem.command(f"call {NUMBER} JUAN PEREZ")
        program.wait_status(CALLER)
        log = program.modem_log()
        self.assertIn(f"NMBR = {NUMBER}", text_of(log))
        self.assertFalse({"showing", "visible"} & states(log), "the modem log is never shown")
        time.sleep(3.5)  # the call's rings are over

        # Once the number has come, later rings leave it on the status line.
        program.to_tray()
        modem.command("ring")
        program.wait_shown()
        self.assertEqual(settle(program.status), CALLER)

        # After a hang-up a ring without a number says so again.
        program.press(HANG_UP)
        program.wait_status(WAITING)
        self.assertEqual(program.focused(), ENTRY)
        modem.command("ring")
        program.wait_status(RING_WITHOUT_NUMBER)

        # A double click on the icon brings the window back as well.
        program.to_tray()
        click_tray_icon(button=1, repeat=2)
        program.wait_shown()
        wait_until("the icon gone", lambda: tray_icon() is None)
        self.assertEqual(program.status(), RING_WITHOUT_NUMBER)

        # The program never answers a call: only the hang-up went out.
        self.assertReceived(INIT + b"ATH\r")
        program.press(EXIT)
        self.assertExits(program)
        self.assertEqual(read_ini(self.ini)["Terminal"]["Minimize"], "No")


class Configuration(DesktopTest):
    FIELDS = ["Puerto Modem:", "Velocidad Modem:", "Paridad Modem:", "Bit Datos Modem:",
              "Bit Parada Modem:", "Tipo Marcado:", "# Commutador:"]
    PREFIX = FIELDS[-1]

    def shown_settings(self, program):
        """What each setting shows, by its prompt: a list names its entry."""
        values, prompt = {}, None
        for a in walk(program.accessible_window(CONFIG_TITLE)):
            role = a.getRoleName()
            if role == "label":
                prompt = a.name
            elif role == "combo box":
                values[prompt] = a.name
            elif role == "text":  # the prefix entry (its prompt follows it), then the device line
                values.setdefault(self.PREFIX, text_of(a))
        return dict(zip(self.FIELDS, (values.get(f) for f in self.FIELDS)))

    def focused_field(self, program):
        prompt = None
        for a in walk(program.accessible_window(CONFIG_TITLE)):
            role = a.getRoleName()
            if role == "label":
                prompt = a.name
            if "focused" in states(a):
                if role == "combo box":
                    return prompt
                if role == "text":
                    return self.PREFIX
                if role == "push button":
                    return a.name
        return None

    def enter_to(self, program, field):
        # One key at a time: the program drops keystrokes typed ahead of an Enter.
        key("Return")
        wait_until(f"the focus on {field!r}", lambda: self.focused_field(program) == field)

    def open_configuration(self, program):
        program.press(CONFIGURE)
        program.wait_shown(CONFIG_TITLE)
        wait_until("the focus in the port list",
                   lambda: self.focused_field(program) == "Puerto Modem:")
        return program.accessible_window(CONFIG_TITLE)

    def close_without_saving(self, program):
        program.activate(CONFIG_TITLE)
        key("alt+F4")
        program.wait_hidden(CONFIG_TITLE)

    def expect_shown(self, program, *values):
        expected = dict(zip(self.FIELDS, values))
        wait_until(f"the window showing {expected}",
                   lambda: self.shown_settings(program) == expected)

    def test_changes_and_saves_settings(self):
        modem = self.start_modem()
        other = self.start_modem("modem2")
        written = self.settings(ports={"Com2": self.folder / "modem2"})
        modem.command("default-outcome nocarrier")
        modem.command("dial-delay 300")
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)
        modem.command("clear")

        self.open_configuration(program)
        self.expect_shown(program, "Com1", "9600", "Ninguno", "8", "1", "Tonos", "")
        # A key in a list picks an entry; Enter moves on like Tab. (Space parity,
        # as a pty takes it; it refuses odd and even.)
        key("Down")
        self.enter_to(program, "Velocidad Modem:")
        key("Down")
        self.enter_to(program, "Paridad Modem:")
        key("e")
        self.enter_to(program, "Bit Datos Modem:")
        self.enter_to(program, "Bit Parada Modem:")
        self.enter_to(program, "Tipo Marcado:")
        key("p")
        self.enter_to(program, self.PREFIX)
        type_text("9")
        self.enter_to(program, "Guardar")
        chosen = ("Com2", "19200", "Espacio", "8", "1", "Pulsos", "9")
        self.expect_shown(program, *chosen)
        x, y, _, _ = extents(program.accessible_window(CONFIG_TITLE))
        key("Return")
        program.wait_hidden(CONFIG_TITLE)

        saved = read_ini(self.ini)
        self.assertEqual({k: v.strip() for k, v in saved["IDConfig"].items()},
                         {"Port": "Com2", "Speed": "19200", "Parity": "E", "BitData": "8",
                          "BitStop": "1", "NoComm": "9", "TypeLine": "1"})
        self.assertEqual(saved["Ports"], written["Ports"])
        self.assertEqual(saved["Configuracion"], {"Maximize": "No", "Minimize": "No",
                                                  "XPos": str(x), "YPos": str(y)})

        # The dial mode and prefix count from the next dial; the port stays the
        # one opened at start.
        program.type_number(NUMBER)
        program.press(DIAL)
        wait_equal("a pulse dial behind the prefix", modem.received, b"ATDP9,5550123     \r")
        program.wait_status(NO_CARRIER)

        # Reopened where it was closed, showing what was saved. An edit closed
        # without Guardar is used by the next dial and never reaches the file.
        window = self.open_configuration(program)
        self.assertEqual(extents(window)[:2], (x, y), "where the window opens again")
        self.expect_shown(program, *chosen)
        for field in self.FIELDS[1:6]:
            self.enter_to(program, field)
        key("t")
        self.expect_shown(program, *chosen[:5], "Tonos", "9")
        self.close_without_saving(program)
        self.assertEqual(read_ini(self.ini)["IDConfig"], saved["IDConfig"])

        modem.command("clear")
        program.press(DIAL)
        wait_equal("a tone dial, as edited", modem.received, b"ATDT9,5550123     ;\r")
        program.wait_status(NO_CARRIER)

        self.open_configuration(program)
        self.expect_shown(program, *chosen)
        self.close_without_saving(program)
        program.press(EXIT)
        self.assertExits(program)
        self.assertEqual(read_ini(self.ini)["IDConfig"], saved["IDConfig"])
        self.assertEqual(other.received(), b"", "the saved port before a new start")

        # The next start opens the saved port.
        modem.command("clear")
        program = self.start_program()
        wait_equal("the set-up commands on the saved port", other.received, INIT)
        self.assertEqual(modem.received(), b"")
        program.press(EXIT)
        self.assertExits(program)


class Leaving(DesktopTest):

    def test_exit_button_keeps_the_window_where_it_was(self):
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        window = program.wait_shown()
        placed = settle(lambda: window_position(window))
        # Away from where the window manager puts a new window, so that only the
        # stored placement can bring it back there.
        xdotool("windowmove", window, "120", "160")
        wait_until("the window moved", lambda: window_position(window) != placed)
        moved = settle(lambda: window_position(window))

        for run in range(3):
            if run:
                modem.command("clear")
                program = self.start_program()
                window = program.wait_shown()
                self.assertEqual(settle(lambda: window_position(window), quiet_s=1.0), moved,
                                 f"where start {run + 1} puts the window")
            wait_equal("the set-up commands", modem.received, INIT)
            x, y, _, _ = extents(program.main_window())
            self.assertEqual((x, y), moved, "where the screen reader finds the window")
            program.press(EXIT)
            self.assertExits(program)
            self.assertEqual(read_ini(self.ini)["Terminal"], {
                "Maximize": "No", "Minimize": "No", "XPos": str(x), "YPos": str(y)})
            # The exit button closes the port without a word to the modem.
            self.assertReceived(INIT)

    def test_killed_after_a_move_it_opens_where_it_was_and_a_hand_edit_is_kept(self):
        modem = self.start_modem()
        written = self.settings()
        program = self.start_program()
        window = program.wait_shown()
        wait_equal("the set-up commands", modem.received, INIT)
        placed = settle(lambda: window_position(window))

        # A port added by hand while the program runs, as an editor saves: a new
        # file renamed over the old one.
        text = self.ini.read_text(encoding="utf-8")
        self.assertIn("[Ports]\n", text)
        edited = self.ini.with_name("Lineko.INI.edit")
        edited.write_text(text.replace("[Ports]\n", "[Ports]\nCom2=/dev/ttyUSB7\n"),
                          encoding="utf-8")
        edited.replace(self.ini)

        xdotool("windowmove", window, "120", "160")
        wait_until("the window moved", lambda: window_position(window) != placed)
        moved = settle(lambda: window_position(window))
        x, y, _, _ = extents(program.main_window())
        expected = {"Maximize": "No", "Minimize": "No", "XPos": str(x), "YPos": str(y)}
        wait_equal("the placement in the file while the program runs",
                   lambda: read_ini(self.ini).get("Terminal"), expected)

        # Killed: no close, nothing written at the end.
        program.process.send_signal(signal.SIGKILL)
        self.assertEqual(program.end(), -signal.SIGKILL)
        saved = read_ini(self.ini)
        self.assertEqual(saved["Terminal"], expected)
        self.assertEqual(saved["Ports"], dict(written["Ports"], Com2="/dev/ttyUSB7"))
        self.assertEqual(saved["IDConfig"], written["IDConfig"])
        self.assertEqual(saved["__Dont_Touch_Me__"], {"Sectors": "0"})

        # The next start puts the window where it was.
        modem.command("clear")
        program = self.start_program()
        window = program.wait_shown()
        self.assertEqual(settle(lambda: window_position(window), quiet_s=1.0), moved)
        wait_equal("the set-up commands", modem.received, INIT)
        program.press(EXIT)
        self.assertExits(program)

    def test_exit_through_the_tray_menu(self):
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)

        program.to_tray()
        program.tray_menu()
        key("r")  # &Restore
        program.wait_shown()
        wait_until("the icon gone", lambda: tray_icon() is None)

        program.to_tray()
        program.tray_menu()
        key("c")  # &Close
        self.assertExits(program)
        wait_until("the icon gone with the program", lambda: tray_icon() is None)
        saved = read_ini(self.ini)
        # Closed hidden and minimised: the state is stored, no position.
        self.assertEqual(saved["Terminal"], CLOSED_FROM_TRAY)
        self.assertEqual(saved["__Dont_Touch_Me__"], {"Sectors": "0"})
        self.assertReceived(INIT)

        # The next start shows the window, neither minimised nor in the tray.
        modem.command("clear")
        program = self.start_program()
        holds_for("the window on screen", lambda: program.shown() and tray_icon() is None, 1.0)
        wait_equal("the set-up commands", modem.received, INIT)
        program.press(EXIT)
        self.assertExits(program)
        self.assertEqual(read_ini(self.ini)["Terminal"]["Minimize"], "No")

    def test_sigterm_while_in_the_tray(self):
        modem = self.start_modem()
        written = self.settings()
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)

        program.to_tray()
        program.process.send_signal(signal.SIGTERM)
        self.assertExits(program)
        wait_until("the icon gone with the program", lambda: tray_icon() is None)
        saved = read_ini(self.ini)
        self.assertEqual({s: saved.get(s) for s in written}, written)
        self.assertEqual(saved["Terminal"], CLOSED_FROM_TRAY)
        self.assertEqual(saved["__Dont_Touch_Me__"], {"Sectors": "0"})
        self.assertReceived(INIT)


if __name__ == "__main__":
    sys.exit(harness.main(sys.modules[__name__]))
