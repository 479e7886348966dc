#!/usr/bin/python3
"""The address book and blocking on a real desktop: the window "Agenda" reached
from the history window, an entry added there and a vCard file imported, a
call's number blocked from the history, the blocked caller cut off by the
modem simulator with the window gone back to the tray, and the book's names in
the history and in the desktop's notification, seen by a recorder on the bus.

    /usr/bin/python3 test_screening.py --lineko PATH --modemsim PATH --work DIR [TEST ...]

Exits 77 (skipped) when the desktop tools or pyatspi are missing.
"""

import json
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import (EXIT, DesktopTest, find, key, states, type_text, wait_equal, wait_until,
                     walk)  # noqa: E402

RECORDER = Path(__file__).resolve().parent.parent / "support" / "notification_recorder.py"
NOTIFICATIONS = "org.freedesktop.Notifications"
INIT = harness.SET_UP_COMMANDS
HISTORY_BUTTON = "Historial de Llamadas."
HISTORY_TITLE = "Historial de Llamadas"
AGENDA_TITLE = "Agenda"
HISTORY_COLUMNS = 6  # Fecha, Hora, Número, Nombre, Timbres, Acción
AGENDA_COLUMNS = 3  # Número, Nombre, Acción
CALL_GAP_S = 8.5

SALES, SALES_NAME = "8475550001", "TELEVENTAS"
FRIEND, FRIEND_NAME = "955550123", "Mama"
IMPORTED, IMPORTED_NAME = "5550199", "Luis Vidal"
CARD = ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Luis Vidal\r\nTEL;TYPE=CELL:5550199\r\n"
        "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Sin Numero\r\nEND:VCARD\r\n")


def fates(modem):
    """Each call the simulator has had, oldest first: (number, cut off)."""
    return [(word.split("=")[0], "=cut:" in word) for word in modem.command("fates").split()]


def table_rows(window, columns):
    cells = [a.name for a in walk(window) if a.getRoleName() == "table cell"]
    return [tuple(cells[i:i + columns]) for i in range(0, len(cells) - columns + 1, columns)]


class Screening(DesktopTest):

    def start_recorder(self):
        import dbus
        self.notifications = self.folder / "notifications.jsonl"
        self.notifications.touch()
        self.processes.start("recorder", [sys.executable, str(RECORDER), str(self.notifications)])
        bus = dbus.SessionBus()
        wait_until("the notification recorder on the bus",
                   lambda: bus.name_has_owner(NOTIFICATIONS))

    def notifies(self):
        records = [json.loads(line) for line in self.notifications.read_text().splitlines()]
        return [r for r in records if r["method"] == "Notify"]

    def last_of_each(self):
        """The last Notify of each notification id, oldest id first."""
        last = {}
        for record in self.notifies():
            last[record["id"]] = record
        return [last[i] for i in sorted(last)]

    def settings_with_screening(self):
        sections = self.settings()
        sections["Screening"] = {"Region": "ES", "Pause": "1"}
        harness.write_ini(self.ini, sections)

    def field(self, window, name):
        return wait_until(f'the field "{name}"',
                          harness.quietly(lambda: find(window, "text", name)))

    def type_into(self, program, window, name, text):
        program.click(self.field(window, name))
        key("ctrl+a")
        type_text(text)
        wait_equal(f'the field "{name}"', lambda: harness.text_of(self.field(window, name)),
                   text)

    def button_of(self, window, name):
        return wait_until(f'the button "{name}"', harness.quietly(
            lambda: (lambda b: b if b and "enabled" in states(b) else None)(
                find(window, "push button", name))))

    def test_the_agenda_names_and_blocks_and_a_blocked_call_leaves_no_window(self):
        self.start_recorder()
        modem = self.start_modem()
        self.settings_with_screening()
        card = self.folder / "contactos.vcf"
        card.write_text(CARD, encoding="utf-8")
        program = self.start_program()
        wait_equal("the set-up commands", modem.received, INIT)
        modem.command("rings 3")
        modem.command("ring-interval 1500")
        modem.command("report between-rings")

        # A call from a number the book does not know yet.
        modem.command(f"call {SALES} {SALES_NAME}")
        wait_until("the first notification", lambda: len(self.last_of_each()) == 1)
        time.sleep(CALL_GAP_S + 3)

        # The history window, its "Agenda...", an entry added by hand.
        program.press(HISTORY_BUTTON)
        program.wait_shown(HISTORY_TITLE)
        history = program.accessible_window(HISTORY_TITLE)
        program.click(self.button_of(history, "Agenda..."))
        program.wait_shown(AGENDA_TITLE)
        agenda = program.accessible_window(AGENDA_TITLE)
        self.type_into(program, agenda, "Número", FRIEND)
        self.type_into(program, agenda, "Nombre", FRIEND_NAME)
        program.click(self.button_of(agenda, "Agregar"))
        wait_equal("the agenda's rows", harness.quietly(lambda: table_rows(agenda, AGENDA_COLUMNS)),
                   [(FRIEND, FRIEND_NAME, "Permitir")])

        # A vCard file imported through the file dialog.
        before = set(harness.windows_of(program.pid))
        program.click(self.button_of(agenda, "Importar..."))
        wait_until("the file dialog", lambda: set(harness.windows_of(program.pid)) - before)
        time.sleep(0.5)
        type_text(str(card))
        key("Return")
        wait_equal("the agenda's rows", harness.quietly(lambda: table_rows(agenda, AGENDA_COLUMNS)),
                   [(FRIEND, FRIEND_NAME, "Permitir"), (IMPORTED, IMPORTED_NAME, "Permitir")])
        status = [a.name for a in walk(agenda) if a.getRoleName() == "label"
                  and a.name.startswith("Contactos Importados")]
        self.assertEqual(len(status), 1, status)
        self.assertTrue(status[0].startswith("Contactos Importados: 1"), status)

        # The first call's number blocked from the history.
        program.activate(HISTORY_TITLE)
        cells = [a for a in walk(history) if a.getRoleName() == "table cell"]
        program.click(cells[2])  # its Número
        program.click(self.button_of(history, "Bloquear"))
        self.button_of(history, "Desbloquear")
        wait_equal("the agenda's rows", harness.quietly(lambda: table_rows(agenda, AGENDA_COLUMNS)),
                   [(FRIEND, FRIEND_NAME, "Permitir"), (IMPORTED, IMPORTED_NAME, "Permitir"),
                    (SALES, "", "Bloquear")])

        # The same caller again, the window in the tray: the ring brings it out, the
        # report has the caller cut off, and the window goes back.
        program.activate()
        program.to_tray()
        modem.command("clear")
        modem.command(f"call {SALES} {SALES_NAME}")
        program.expect_back("the blocked caller's ring", ring=True)
        wait_until("the window back in the tray", lambda: program.window() is None,
                   timeout=4.0)
        wait_until("the caller cut off", lambda: f"{SALES}=cut:" in modem.command("fates"))
        wait_equal("what the modem received", modem.received, b"ATH1\rATH0\r")
        blocked = wait_until("the quiet notification", lambda: [
            n for n in self.last_of_each() if n["summary"] == "Llamada Bloqueada"])
        self.assertEqual(len(blocked), 1, self.last_of_each())
        self.assertEqual(blocked[0]["body"], SALES)
        self.assertEqual(blocked[0]["urgency"], 0)
        self.assertTrue(blocked[0]["suppress_sound"])
        self.assertEqual(blocked[0]["actions"], [])
        time.sleep(2.0)
        self.assertIsNone(program.window(), "the window stays in the tray")
        time.sleep(CALL_GAP_S)

        # The book's names: in the notification and in the history; an allowed
        # entry rings on.
        modem.command(f"call {FRIEND} EXCHANGE")
        program.expect_back("the friend's ring", ring=True)
        wait_until("the friend's notification", harness.quietly(
            lambda: FRIEND_NAME in self.last_of_each()[-1]["body"]))
        self.assertEqual(self.last_of_each()[-1]["body"], f"{FRIEND}\n{FRIEND_NAME} (EXCHANGE)")
        time.sleep(CALL_GAP_S + 3)
        modem.command(f"call {IMPORTED}")
        wait_until("the imported contact's notification", harness.quietly(
            lambda: self.last_of_each()[-1]["body"] == f"{IMPORTED}\n{IMPORTED_NAME}"))
        time.sleep(4.0)
        self.assertEqual(fates(modem), [(SALES, False), (SALES, True), (FRIEND, False),
                                        (IMPORTED, False)])
        self.assertEqual(modem.received(), b"ATH1\rATH0\r")

        program.activate(HISTORY_TITLE)
        wait_equal("the history's rows", harness.quietly(
            lambda: [row[2:] for row in table_rows(history, HISTORY_COLUMNS)]), [
                (IMPORTED, IMPORTED_NAME, "3", ""),
                (FRIEND, f"{FRIEND_NAME} (EXCHANGE)", "3", ""),
                (SALES, SALES_NAME, "1", "Bloqueada"),
                (SALES, SALES_NAME, "3", ""),
            ])

        program.activate()
        program.press(EXIT)
        self.assertExits(program)
        self.assertIn("Agenda", harness.read_ini(self.ini))


if __name__ == "__main__":
    sys.exit(harness.main(sys.modules[__name__]))
