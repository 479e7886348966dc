#!/usr/bin/python3
"""The call history on a real desktop: three calls on the modem simulator, the
window "Historial de Llamadas" read as a screen reader reads it, the history
still there after a restart, calling back from it, and the desktop's
notification of each call seen by a recorder on the session bus.

    /usr/bin/python3 test_history.py --lineko PATH --modemsim PATH --work DIR [TEST ...]

Exits 77 (skipped) when the desktop tools or pyatspi are missing.
"""

import json
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import (EXIT, DesktopTest, find, settle, states, wait_equal, wait_until,
                     walk)  # noqa: E402

RECORDER = Path(__file__).resolve().parent.parent / "support" / "notification_recorder.py"
NOTIFICATIONS = "org.freedesktop.Notifications"
INIT = harness.SET_UP_COMMANDS
HISTORY_BUTTON = "Historial de Llamadas."
HISTORY_TITLE = "Historial de Llamadas"
CALL_BACK = "Devolver Llamada"
COLUMNS = 6  # Fecha, Hora, Número, Nombre, Timbres, Acción
# Rings of one call are less than 8 s apart; this much silence starts the next one.
CALL_GAP_S = 8.5

NUMBER, NAME = "8475550001", "ANA GOMEZ"


def history_rows(window):
    """The table's rows as (Número, Nombre, Timbres), top to bottom."""
    cells = [a.name for a in walk(window) if a.getRoleName() == "table cell"]
    rows = [cells[i:i + COLUMNS] for i in range(0, len(cells) - COLUMNS + 1, COLUMNS)]
    return [tuple(row[2:5]) for row in rows]


class History(DesktopTest):

    def start_recorder(self):
        import dbus
        self.notifications = self.folder / "notifications.jsonl"
        self.notifications.touch()
        self.processes.start("recorder", [sys.executable, str(RECORDER), str(self.notifications)])
        bus = dbus.SessionBus()
        wait_until("the notification recorder on the bus",
                   lambda: bus.name_has_owner(NOTIFICATIONS))

    def calls_to_server(self, method="Notify"):
        """What the notification server got, in order: the calls of `method`."""
        records = [json.loads(line) for line in self.notifications.read_text().splitlines()]
        return [r for r in records if r["method"] == method]

    def notified(self, field="body"):
        """That field of the last Notify of each notification id, by id."""
        return {record["id"]: record[field] for record in self.calls_to_server()}

    def open_history(self, program):
        program.press(HISTORY_BUTTON)
        program.wait_shown(HISTORY_TITLE)
        return program.accessible_window(HISTORY_TITLE)

    def wait_rows(self, program, window, expected):
        return wait_equal("the history's rows", harness.quietly(lambda: history_rows(window)),
                          expected)

    def test_three_calls_kept_shown_notified_and_called_back(self):
        # The simulator hands its report over a line at a time (harness.PACE).
        self.start_recorder()
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)
        modem.command("rings 1")
        modem.command("report before-ring")

        # A number with a name, one with no number, one withheld, each its own call.
        modem.command(f"call {NUMBER} {NAME}")
        wait_until("the first notification", lambda: len(self.notified()) == 1)
        time.sleep(CALL_GAP_S)
        modem.command("report none")
        modem.command("call")
        wait_until("the second notification", lambda: len(self.notified()) == 2)
        time.sleep(CALL_GAP_S)
        modem.command("report before-ring")
        modem.command("call P")
        wait_until("the third notification", lambda: len(self.notified()) == 3)

        expected = [("Privado", "", "1"), ("NO Enviado", "", "1"), (NUMBER, NAME, "1")]
        window = self.open_history(program)
        self.wait_rows(program, window, expected)

        bodies = settle(self.notified)
        self.assertEqual(len(bodies), 3, f"one notification id per call: {bodies}")
        first, second, third = (bodies[i] for i in sorted(bodies))
        self.assertIn(NUMBER, first)
        self.assertIn(NAME, first)
        self.assertEqual(second, "NO Enviado")
        self.assertEqual(third, "Privado")
        # The report came a line per read; the first call can still be called back.
        first_actions = self.notified("actions")[min(bodies)]
        self.assertIn(CALL_BACK, first_actions)

        # The history window may lie over the main window's buttons.
        program.activate()
        program.press(EXIT)
        self.assertExits(program)

        # After a restart the history is all there, and calling back from it
        # dials as the dial button does.
        modem.command("clear")
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)
        window = self.open_history(program)
        self.wait_rows(program, window, expected)
        cells = [a for a in walk(window) if a.getRoleName() == "table cell"]
        program.click(cells[2 * COLUMNS + 2])
        call_back = wait_until("the call back button enabled", harness.quietly(
            lambda: (lambda b: b if b and "enabled" in states(b) else None)(
                find(window, "push button", CALL_BACK))))
        program.click(call_back)
        self.assertReceived(INIT + f"ATDT{NUMBER:<12};\r".encode())
        wait_equal("the number entry", program.entry_text, NUMBER)

        program.activate()
        program.press(EXIT)
        self.assertExits(program)
        self.assertIn("Historial", harness.read_ini(self.ini))

    def test_the_notification_stays_while_the_call_rings_and_a_click_brings_the_window(self):
        self.start_recorder()
        modem = self.start_modem()
        self.settings()
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)
        modem.command("rings 2")
        modem.command("report between-rings")
        program.to_tray()

        # The first notification waits for the report, which comes after the
        # first ring: it shows the number from the start, and stays.
        modem.command(f"call {NUMBER} {NAME}")
        first = wait_until("the call's notification", self.calls_to_server)[0]
        self.assertEqual(first["body"], f"{NUMBER}\n{NAME}")
        self.assertEqual((first["urgency"], first["expire_timeout"]), (2, 0))
        self.assertEqual(first["actions"][:2], ["default", "Restaurar"])
        self.assertIn("devolver", first["actions"])

        # The call ends: the same notification, of normal urgency, left to the
        # desktop's list of notifications.
        ended = wait_until("the notification updated at the call's end",
                           lambda: self.calls_to_server()[1:], timeout=CALL_GAP_S + 15)[0]
        self.assertEqual(ended["replaces_id"], first["id"])
        self.assertEqual((ended["urgency"], ended["expire_timeout"]), (1, -1))
        self.assertEqual(ended["body"], first["body"])
        self.assertEqual(len(self.calls_to_server()), 2)
        self.assertEqual(self.calls_to_server("CloseNotification"), [])

        # Clicking it, listed, brings the window back from the tray.
        program.to_tray()
        import dbus
        server = dbus.SessionBus().get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")
        server.InvokeAction(dbus.UInt32(first["id"]), "default",
                            dbus_interface="org.lineko.test.Recorder")
        program.expect_back("a click on the notification")
        self.assertReceived(INIT)

        program.press(EXIT)
        self.assertExits(program)


if __name__ == "__main__":
    sys.exit(harness.main(sys.modules[__name__]))
