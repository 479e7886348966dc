"""Real desktop shells, headless, one at a time: each in a display and a session
bus of its own, with its own HOME and XDG folders, started as a user's login
starts it; and what a user sees of a program there, read from outside: X
properties, the desk's own notification daemon on the bus, screenshots.

Runs on Debian's /usr/bin/python3.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

WAIT_S = 30.0
POLL_S = 0.02
SCREEN = "1280x800"


class Failure(Exception):
    pass


def wait_until(what, probe, timeout=WAIT_S, poll=POLL_S):
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except (subprocess.SubprocessError, OSError, ValueError):
            last = None
        if last:
            return last
        if time.monotonic() > deadline:
            raise Failure(f"waited {timeout:.0f} s for {what}; last seen: {last!r}")
        time.sleep(poll)


class Desk:
    """One desk's session. Subclasses say how it starts and how it ends."""

    NAME = "desk"
    # What a desk needs installed, by program.
    PROGRAMS = ["Xvfb", "dbus-daemon", "xdotool", "xprop", "xwininfo", "xterm", "import"]
    # How the user restores the window from the tray here, if the test can click it.
    TRAY = None

    def __init__(self, work):
        self.work = Path(work)
        self.started = []
        self.logs = []
        # Short: a socket's path must fit in 108 bytes.
        self.runtime = Path(tempfile.mkdtemp(prefix=f"lk-{self.NAME[:6]}-"))
        os.chmod(self.runtime, 0o700)
        self.home = self.work / "home"
        shutil.rmtree(self.home, ignore_errors=True)
        for sub in ("config", "data", "cache"):
            (self.home / sub).mkdir(parents=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "USER": os.environ.get("USER", "root"),
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_DATA_HOME": str(self.home / "data"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "NO_AT_BRIDGE": "1",
        }
        for variable in ("LINEKO_E2E_RUN",):
            if variable in os.environ:
                self.env[variable] = os.environ[variable]

    @classmethod
    def missing(cls):
        return [p for p in cls.PROGRAMS if shutil.which(p) is None]

    # Processes.

    def start_process(self, name, command, env=None, **kwargs):
        log = open(self.work / f"{name}.log", "w")
        self.logs.append(log)
        process = subprocess.Popen(command, env=env or self.env, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True,
                                   stdin=subprocess.DEVNULL, **kwargs)
        self.started.append((name, process))
        return process

    def stop(self):
        for _, process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for _, process in reversed(self.started):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        # What the desk's session started outside those groups went with its bus
        # and display; whatever is left carries the run's marker.
        for log in self.logs:
            log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    # The session: a bus and a display of its own.

    def start_bus(self):
        address = f"unix:path={self.runtime}/bus"
        self.start_process("session-bus", ["dbus-daemon", "--session", "--nofork",
                                           f"--address={address}"])
        wait_until("the session bus", lambda: (self.runtime / "bus").exists())
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_xvfb(self):
        read, write = os.pipe()
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN}x24", "-nolisten",
             "tcp", "-ac"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
        os.close(read)
        self.started.append(("Xvfb", process))
        self.env["DISPLAY"] = f":{number.decode().strip()}"

    def start(self):
        raise NotImplementedError

    def logout(self):
        """Ends the session as the user's logout does; None where the test knows none."""
        return None

    # X, from outside.

    def run(self, *command, check=False, timeout=WAIT_S):
        return subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=timeout, check=check)

    def out(self, *command):
        return self.run(*command).stdout

    def root_property(self, name):
        return self.out("xprop", "-root", name)

    def window_manager_ready(self):
        return "window id" in self.root_property("_NET_SUPPORTING_WM_CHECK")

    def windows_named(self, title, visible=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + [
            "--name", f"^{re.escape(title)}$"]
        return [int(w) for w in self.out(*args).split()]

    def viewable(self, window):
        return "Map State: IsViewable" in self.out("xwininfo", "-id", str(window))

    def current_desktop(self):
        match = re.search(r"= (\d+)", self.root_property("_NET_CURRENT_DESKTOP"))
        return int(match.group(1)) if match else None

    def window_desktop(self, window):
        match = re.search(r"= (\d+)", self.out("xprop", "-id", str(window), "_NET_WM_DESKTOP"))
        return int(match.group(1)) if match else None

    def stacking(self):
        """Client windows, bottom to top."""
        out = self.root_property("_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def window_type(self, window):
        out = self.out("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE")
        match = re.search(r"_NET_WM_WINDOW_TYPE_(\w+)", out)
        return match.group(1) if match else "NORMAL"

    def net_wm_state(self, window):
        return self.out("xprop", "-id", str(window), "_NET_WM_STATE")

    def ordinary_windows_above(self, window):
        """The ordinary windows stacked above `window` (panels, docks and
        notifications have layers of their own)."""
        order = self.stacking()
        if window not in order:
            return None
        return [w for w in order[order.index(window) + 1:]
                if self.window_type(w) in ("NORMAL", "DIALOG", "UTILITY")]

    def active_window(self):
        match = re.search(r"window id # (0x[0-9a-f]+)", self.root_property("_NET_ACTIVE_WINDOW"))
        return int(match.group(1), 16) if match else 0

    def screenshot(self, path):
        self.run("import", "-window", "root", str(path))

    # Input, as a user's keyboard and mouse give it.

    def xdotool(self, *args):
        self.run("xdotool", *args, check=True)

    def activate(self, window):
        self.xdotool("windowactivate", "--sync", str(window))

    def type_text(self, text):
        self.xdotool("type", "--delay", "40", text)

    def key(self, name):
        self.xdotool("key", name)

    def click(self, x, y, button=1, repeat=1, delay_ms=100):
        self.xdotool("mousemove", str(x), str(y), "sleep", "0.2", "click", "--repeat",
                     str(repeat), "--delay", str(delay_ms), str(button))

    def set_desktop(self, number):
        self.xdotool("set_desktop", str(number))
        wait_until(f"workspace {number}", lambda: self.current_desktop() == number)

    # The bus, from outside.

    def bus_name_owned(self, name):
        reply = self.run("dbus-send", "--session", "--print-reply",
                         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.NameHasOwner", f"string:{name}")
        return "boolean true" in reply.stdout


class Openbox(Desk):
    """openbox with trayer: an XEmbed tray, no session manager."""

    NAME = "openbox"
    PROGRAMS = Desk.PROGRAMS + ["openbox", "trayer"]
    TRAY = "xembed"

    def start(self):
        self.start_xvfb()
        self.start_bus()
        self.start_process("openbox", ["openbox"])
        wait_until("the window manager", self.window_manager_ready)
        self.start_process("trayer", ["trayer", "--edge", "top", "--align", "right",
                                      "--widthtype", "request", "--height", "24",
                                      "--transparent", "false"])
        wait_until("the tray", lambda: "_NET_SYSTEM_TRAY" in self.out("xwininfo", "-root",
                                                                       "-tree") or
                   '"panel"' in self.out("xwininfo", "-root", "-tree"))


class Lxqt(Desk):
    """LXQt 1.2 with openbox, as startlxqt starts it."""

    NAME = "lxqt"
    PROGRAMS = Desk.PROGRAMS + ["startlxqt", "lxqt-session", "lxqt-panel", "openbox"]
    TRAY = "sni"

    def start(self):
        conf = self.home / "config" / "lxqt"
        conf.mkdir(parents=True, exist_ok=True)
        (conf / "session.conf").write_text("[General]\nwindow_manager=openbox\n"
                                           "__userfile__=true\n")
        # As a login starts it: startlxqt adds its own folders of defaults.
        self.env.pop("XDG_CONFIG_DIRS", None)
        # The panel's task bar, read as a screen reader reads it.
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.start_xvfb()
        self.start_bus()
        self.start_process("lxqt", ["startlxqt"])
        wait_until("the window manager", self.window_manager_ready)
        wait_until("LXQt's session on the bus", lambda: self.bus_name_owned("org.lxqt.session"))
        wait_until("a StatusNotifierItem host", lambda: self.sni_host())

    def sni_host(self):
        reply = self.run("dbus-send", "--session", "--print-reply",
                         "--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties.Get",
                         "string:org.kde.StatusNotifierWatcher",
                         "string:IsStatusNotifierHostRegistered")
        return "boolean true" in reply.stdout

    def logout(self):
        self.run("dbus-send", "--session", "--print-reply", "--dest=org.lxqt.session",
                 "/LXQtSession", "org.lxqt.session.logout")
        return True


class Xfce(Desk):
    """XFCE 4.18: xfce4-session with xfwm4, its panel's status tray and xfce4-notifyd."""

    NAME = "xfce"
    PROGRAMS = Desk.PROGRAMS + ["xfce4-session", "xfwm4", "xfce4-panel"]
    TRAY = "sni"

    def start(self):
        panel = self.home / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        panel.mkdir(parents=True, exist_ok=True)
        shutil.copy("/etc/xdg/xfce4/panel/default.xml", panel / "xfce4-panel.xml")
        self.start_xvfb()
        self.start_bus()
        self.start_process("xfce", ["xfce4-session"])
        wait_until("the window manager", self.window_manager_ready)
        wait_until("a StatusNotifierItem host", lambda: Lxqt.sni_host(self))

    def logout(self):
        self.run("xfce4-session-logout", "--logout", "--fast")
        return True


class Plasma(Desk):
    """KDE Plasma 5.27 on X11, as startplasma-x11 starts it."""

    NAME = "plasma"
    PROGRAMS = Desk.PROGRAMS + ["startplasma-x11", "kwin_x11", "plasmashell"]
    TRAY = "sni"

    def start(self):
        self.start_xvfb()
        self.start_bus()
        self.env["XDG_SESSION_TYPE"] = "x11"
        self.env["KDE_FULL_SESSION"] = "true"
        self.start_process("plasma", ["startplasma-x11"])
        wait_until("the window manager", self.window_manager_ready, timeout=90)
        wait_until("a StatusNotifierItem host", lambda: Lxqt.sni_host(self), timeout=90)

    def logout(self):
        self.run("dbus-send", "--session", "--print-reply", "--dest=org.kde.ksmserver", "/KSMServer",
                 "org.kde.KSMServerInterface.logout", "int32:0", "int32:0", "int32:0")
        return True


ALL = [Openbox, Lxqt, Xfce, Plasma]
