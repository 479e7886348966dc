#!/usr/bin/python3
"""Calls beyond this desk on a real desktop: the program on the modem simulator
publishing each call to a real mosquitto that the test starts on a free
loopback port (and the broker killed mid-call holding up nothing), and a second
program in a folder of its own reading the first one's NCID server as its line.

    /usr/bin/python3 test_remote.py --lineko PATH --modemsim PATH --work DIR [TEST ...]

Exits 77 (skipped) when the desktop tools or pyatspi are missing; a case skips
without mosquitto.
"""

import json
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import harness  # noqa: E402
from harness import DesktopTest, wait_equal, wait_until  # noqa: E402

MOSQUITTO = "/usr/sbin/mosquitto"
NUMBER, NAME = "8475550001", "ANA GOMEZ"
CALLER = "Llamada Entrante del Número: "
GONE = "Módem Desconectado..."
CALL_GAP_S = 8.5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Remote(DesktopTest):

    def start_broker(self, port):
        conf = self.folder / "mosquitto.conf"
        conf.write_text(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        log = open(self.folder / "mosquitto.log", "w")
        self._logs.append(log)
        broker = self.processes.start("mosquitto", [MOSQUITTO, "-c", str(conf)],
                                      stdout=log, stderr=subprocess.STDOUT)
        wait_until("the broker listening", lambda: _accepts(port))
        return broker

    def start_reader(self, port):
        out = open(self.folder / "messages.txt", "w")
        self._logs.append(out)
        self.processes.start("mosquitto_sub", [
            "mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-v", "-t", "lineko/#",
            "-t", "homeassistant/#"],
            stdout=out, stderr=subprocess.STDOUT)
        return self.folder / "messages.txt"

    def test_each_call_published_and_a_broker_killed_mid_call_holds_up_nothing(self):
        if not shutil.which("mosquitto_sub") or not shutil.which(MOSQUITTO):
            self.skipTest("mosquitto is not installed")
        port = free_port()
        broker = self.start_broker(port)
        messages = self.start_reader(port)
        modem = self.start_modem()
        sections = self.settings()
        sections["MQTT"] = {"Host": "127.0.0.1", "Port": str(port), "Id": "desk"}
        harness.write_ini(self.ini, sections)
        program = self.start_program()

        def seen(topic):
            return [line.split(" ", 1)[1] for line in messages.read_text().splitlines()
                    if line.startswith(topic + " ")]

        wait_until("status online", lambda: "online" in seen("lineko/desk/status"))
        wait_until("state idle", lambda: seen("lineko/desk/state")[-1:] == ["idle"])
        # Home Assistant's discovery, for the event entity and the state sensor.
        event_config = json.loads(wait_until("the event entity's discovery", lambda: seen(
            "homeassistant/event/desk/call/config"))[0])
        self.assertEqual(event_config["state_topic"], "lineko/desk/call")
        self.assertEqual(event_config["availability_topic"], "lineko/desk/status")
        wait_until("the state sensor's discovery",
                   lambda: seen("homeassistant/sensor/desk/state/config"))
        modem.command("rings 2")
        modem.command("report between-rings")
        program.to_tray()
        modem.command(f"call {NUMBER} {NAME}")
        program.expect_back("the ring", ring=True, asked=False)
        program.wait_status(CALLER + NUMBER)
        wait_until("the call's end", lambda: any(
            json.loads(m)["event_type"] == "ended" for m in seen("lineko/desk/call")),
            timeout=CALL_GAP_S + 20)
        calls = [json.loads(m) for m in seen("lineko/desk/call")]
        self.assertEqual([c["event_type"] for c in calls], ["ring", "callerid", "ring", "ended"],
                         calls)
        self.assertEqual((calls[1]["number"], calls[1]["name"]), (NUMBER, NAME))
        self.assertEqual([c["rings"] for c in calls], [1, 1, 2, 2])
        states = seen("lineko/desk/state")
        self.assertIn("ring", states)
        self.assertIn("callerid", states)
        self.assertEqual(states[-1], "idle")

        # The broker dies mid-call: the line goes on.
        program.to_tray()
        modem.command("call 5550123")
        program.expect_back("the ring", ring=True, asked=False)
        broker.send_signal(signal.SIGKILL)
        broker.wait(timeout=10)
        program.wait_status(CALLER + "5550123")
        time.sleep(CALL_GAP_S + 6)
        program.to_tray()
        modem.command("call 5550124")
        program.expect_back("a ring with the broker gone", ring=True, asked=False)
        program.wait_status(CALLER + "5550124")
        program.activate()
        program.press(harness.EXIT)
        self.assertExits(program)

    def test_lineko_reads_calls_from_another_linekos_ncid_server(self):
        port = free_port()
        modem = self.start_modem()
        sections = self.settings()
        sections["NCID"] = {"Server": "Yes", "Port": str(port)}
        harness.write_ini(self.ini, sections)
        server = self.start_program()
        wait_until("the NCID server listening", lambda: _accepts(port))

        viewer_folder = self.folder / "viewer"
        viewer_folder.mkdir()
        harness.write_ini(viewer_folder / "Lineko.INI", {
            "IDConfig": {"Port": "Com2", "Speed": "9600", "Parity": "N", "BitData": "8",
                         "BitStop": "1", "NoComm": "", "TypeLine": "2"},
            "Ports": {"Com2": f"ncid://127.0.0.1:{port}"}})
        viewer = harness.Program(self.processes, harness._Run.lineko, viewer_folder, "viewer",
                                 tray=self.TRAY)
        self.programs.append(viewer)
        wait_until("the viewer's window", lambda: viewer.main_windows())
        viewer.main_window()
        wait_equal("the viewer's status", viewer.status, "Esperando Acción...")
        self.assertFalse(viewer.enabled(harness.DIAL), "dial on a feed")

        # Both in the tray; the call brings the viewer's window back by itself.
        xdotool_activate(viewer.main_windows())
        harness.xdotool("key", "Escape")
        wait_until("the viewer's window gone", lambda: not viewer_shown(viewer))
        server.to_tray()
        modem.command("rings 1")
        modem.command("report before-ring")
        modem.command(f"call {NUMBER} {NAME}")
        wait_until("the viewer's window back", lambda: viewer_shown(viewer))
        viewer.wait_status(CALLER + NUMBER)
        server.wait_status(CALLER + NUMBER)
        self.assertFalse(viewer.enabled(harness.DIAL), "dial on a feed after a call")

        # The server goes: the viewer says so; it comes back, and so does the feed.
        server.activate()
        server.press(harness.EXIT)
        self.assertExits(server)
        viewer.wait_status(GONE)
        server = self.start_program()
        viewer.wait_status("Esperando Acción...")


def viewer_shown(program):
    return any(harness.viewable(w) for w in program.main_windows())


def xdotool_activate(windows):
    for w in windows:
        if harness.viewable(w):
            harness.xdotool("windowactivate", "--sync", w)
            return
    raise harness.Failure("no shown window to activate")


def _accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(harness.main(sys.modules[__name__]))
