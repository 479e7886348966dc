#!/usr/bin/python3
"""A stand-in for the desktop's notification server, for tests.

Owns org.freedesktop.Notifications on the session bus and writes each call it
gets as one JSON line to the log file, in the order they came:
  {"method": "Notify", "id": ..., "replaces_id": ..., "app_name": ..., "app_icon": ...,
   "summary": ..., "body": ..., "actions": [...], "urgency": ..., "expire_timeout": ...,
   "desktop_entry": ...}
  {"method": "GetCapabilities"}
  {"method": "CloseNotification", "id": ...}

  notification_recorder.py LOG [--delay-ms N] [--no-actions] [--markup]
                               [--caps-delay-ms N | --caps-never] [--replace]

--delay-ms answers each Notify that much later, as a slow server would;
--no-actions leaves "actions" out of the capabilities, --markup puts
"body-markup" in; --caps-delay-ms answers GetCapabilities that much later and
--caps-never not at all; --replace takes the name over from a server that holds
it, as desktop daemons started with --replace do (a server that loses the name
ends). A test can make the server invoke an action with the method
InvokeAction(id, key), or close a notification as the user does with
Dismiss(id), of the interface org.lineko.test.Recorder at the same path.

Started by the bus on demand (a service file naming it), it talks on the bus
that started it.
"""

import argparse
import json
import os

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "org.lineko.test.Recorder"


class Recorder(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.args = args
        self.next_id = 1

    def record(self, entry):
        with open(self.args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    @dbus.service.method(NAME, in_signature="", out_signature="as",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        self.record({"method": "GetCapabilities"})
        caps = ["body"]
        if not self.args.no_actions:
            caps.append("actions")
        if self.args.markup:
            caps.append("body-markup")
        if self.args.caps_never:
            return
        if self.args.caps_delay_ms:
            GLib.timeout_add(self.args.caps_delay_ms, lambda: reply(caps) and False)
        else:
            reply(caps)

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("notification-recorder", "lineko-tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               timeout, reply, error):
        if replaces_id:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
        urgency = hints.get("urgency")
        self.record({"method": "Notify", "id": nid, "replaces_id": int(replaces_id),
                     "app_name": str(app_name), "app_icon": str(app_icon),
                     "summary": str(summary), "body": str(body),
                     "actions": [str(a) for a in actions],
                     "urgency": None if urgency is None else int(urgency),
                     "expire_timeout": int(timeout),
                     "desktop_entry": str(hints.get("desktop-entry", "")),
                     "suppress_sound": bool(hints.get("suppress-sound", False))})
        if self.args.delay_ms:
            GLib.timeout_add(self.args.delay_ms, lambda: reply(dbus.UInt32(nid)) and False)
        else:
            reply(dbus.UInt32(nid))

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.record({"method": "CloseNotification", "id": int(nid)})
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def InvokeAction(self, nid, key):
        self.ActionInvoked(nid, key)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def Dismiss(self, nid):
        self.NotificationClosed(nid, 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--no-actions", action="store_true")
    parser.add_argument("--markup", action="store_true")
    parser.add_argument("--caps-delay-ms", type=int, default=0)
    parser.add_argument("--caps-never", action="store_true")
    parser.add_argument("--replace", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.StarterBus() if "DBUS_STARTER_ADDRESS" in os.environ else dbus.SessionBus()
    recorder = Recorder(bus, args)
    loop = GLib.MainLoop()
    bus.add_signal_receiver(lambda name: name == NAME and loop.quit(), signal_name="NameLost",
                            dbus_interface="org.freedesktop.DBus")
    # Take the name only once the object is there, so a test that waits for the
    # name finds a server that answers.
    name = dbus.service.BusName(NAME, bus, allow_replacement=True,
                                replace_existing=args.replace, do_not_queue=True)
    loop.run()
    del name, recorder


if __name__ == "__main__":
    main()
