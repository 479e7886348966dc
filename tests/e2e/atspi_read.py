#!/usr/bin/python3
"""Reads, as a screen reader does, what one program shows on the desk whose
session bus is in the environment, and prints it as JSON. A process of its own
for each reading: pyatspi keeps to the first accessibility bus it meets.

    atspi_read.py status PID        the main window's status line
    atspi_read.py buttons PID       the names of the program's buttons (a task bar's are check boxes)
    atspi_read.py ready             starts the accessibility bus, prints true
"""

import json
import sys

import pyatspi

ENTRY = "No. Telefono:"


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def status(pid):
    app = application(pid)
    if app is None:
        return None
    seen_entry = False
    for a in walk(app):
        role = a.getRoleName()
        if role == "text" and a.name == ENTRY:
            seen_entry = True
        elif seen_entry and role == "label":
            return a.name
    return None


def buttons(pid):
    app = application(pid)
    return [a.name for a in walk(app) if a.getRoleName() in ("push button", "toggle button", "check box")] \
        if app else None


def main(argv):
    what = argv[1]
    if what == "ready":
        print(json.dumps(pyatspi.Registry.getDesktop(0) is not None))
    elif what == "status":
        print(json.dumps(status(int(argv[2]))))
    elif what == "buttons":
        print(json.dumps(buttons(int(argv[2]))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
