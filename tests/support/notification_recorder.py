#!/usr/bin/python3
"""A stand-in for the desktop's notification server, for tests.

Owns org.freedesktop.Notifications on the session bus and writes each Notify
call it gets as one JSON line to the log file:
  {"id": ..., "replaces_id": ..., "app_name": ..., "app_icon": ..., "summary": ...,
   "body": ..., "actions": [...]}

  notification_recorder.py LOG [--delay-ms N] [--no-actions]

--delay-ms answers each Notify that much later, as a slow server would;
--no-actions leaves "actions" out of the capabilities. A test can make the
server invoke an action with the method InvokeAction(id, key) of the
interface org.lineko.test.Recorder at the same path.
"""

import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "org.lineko.test.Recorder"


class Recorder(dbus.service.Object):
    def __init__(self, bus, log, delay_ms, actions):
        super().__init__(bus, PATH)
        self.log = log
        self.delay_ms = delay_ms
        self.actions = actions
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        caps = ["body"]
        if self.actions:
            caps.append("actions")
        return caps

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
        record = {"id": nid, "replaces_id": int(replaces_id), "app_name": str(app_name),
                  "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                  "actions": [str(a) for a in actions]}
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        if self.delay_ms:
            GLib.timeout_add(self.delay_ms, lambda: reply(dbus.UInt32(nid)) and False)
        else:
            reply(dbus.UInt32(nid))

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--no-actions", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    recorder = Recorder(bus, args.log, args.delay_ms, not args.no_actions)
    # Take the name only once the object is there, so a test that waits for the
    # name finds a server that answers.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name, recorder


if __name__ == "__main__":
    main()
