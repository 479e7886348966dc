"""Real desktop shells, headless, one at a time: each in a display and a session
bus of its own, with its own HOME and XDG folders, started as a user's login
starts it; and what a user sees of a program there, read from outside: X
properties, the desk's own notification daemon on the bus, screenshots.

Runs on Debian's /usr/bin/python3.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

import dbus

from harness import _end_marked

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
        # Every process of this session carries it, those its bus and its session
        # manager start outside the groups below too: the end of the session
        # leaves nothing of it to slow down the next.
        self.marker = uuid.uuid4().hex
        self.env["LINEKO_E2E_DESK"] = self.marker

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
        # What the desk's session started outside those groups (its bus's services,
        # what its session manager started in sessions of their own) is ended by
        # its marker, once it had a moment to go with its bus and display.
        _end_marked(f"LINEKO_E2E_DESK={self.marker}".encode(), grace_s=1.5)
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
        log = open(self.work / "Xvfb.log", "w")
        self.logs.append(log)
        # -noreset: the check below is the server's first client, and a server
        # that resets as its last client leaves refuses whoever connects then
        # (the desk's session, which then "cannot open display").
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN}x24", "-nolisten",
             "tcp", "-ac", "-noreset"], pass_fds=(write,), stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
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
        # Answering, before the session is started on it.
        wait_until(f"the display {self.env['DISPLAY']}",
                   lambda: self.run("xprop", "-root", "-len", "0", "_NET_SUPPORTED").returncode == 0
                   and process.poll() is None)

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
        """On screen: mapped, and neither iconic nor hidden by the window manager
        (mutter keeps a minimised window mapped)."""
        if "Map State: IsViewable" not in self.out("xwininfo", "-id", str(window)):
            return False
        state = self.out("xprop", "-id", str(window), "WM_STATE", "_NET_WM_STATE")
        return "window state: Iconic" not in state and "_NET_WM_STATE_HIDDEN" not in state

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


SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path={path}</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# Keys as mutter's remote desktop takes them: X keysyms.
KEYSYMS = {"Escape": 0xff1b, "Return": 0xff0d, "Tab": 0xff09, "BackSpace": 0xff08}


class Gnome(Desk):
    """GNOME 43 on Wayland, headless, with Lineko on XWayland: the Debian default.
    Keyboard and pointer reach it through mutter's remote desktop, as a user's
    do: input faked into XWayland alone would never count as the user's for
    mutter's focus-stealing prevention."""

    NAME = "gnome"
    PROGRAMS = [p for p in Desk.PROGRAMS if p != "Xvfb"] + ["gnome-shell", "Xwayland", "gjs"]
    EXTENSIONS = []

    def __init__(self, work):
        super().__init__(work)
        self.bus = None
        self.remote = None

    def start(self):
        system = self.runtime / "system_bus"
        (self.runtime / "system.conf").write_text(SYSTEM_BUS_CONFIG.format(path=system))
        # The shell aborts without a system bus; one of its own will do.
        self.start_process("system-bus", ["dbus-daemon", "--nofork",
                                          f"--config-file={self.runtime / 'system.conf'}"])
        wait_until("the system bus", system.exists)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={system}"
        self.start_bus()
        settings = [("org.gnome.shell", "enabled-extensions", repr(self.EXTENSIONS)),
                    ("org.gnome.shell", "welcome-dialog-last-shown-version", "'99'")]
        for schema, key, value in settings:
            self.run("gsettings", "set", schema, key, value, check=True)
        self.env["XDG_SESSION_TYPE"] = "wayland"
        self.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        wayland = f"lk-wl-{self.marker[:8]}"
        shell = self.start_process("gnome-shell", [
            "gnome-shell", "--headless", "--virtual-monitor", SCREEN, "--wayland",
            f"--wayland-display={wayland}"])
        log = self.work / "gnome-shell.log"

        def x_displays():
            if shell.poll() is not None:
                raise Failure(f"gnome-shell ended with {shell.returncode}")
            # The users' display, and one for the shell's own X services.
            return re.search(r"Using public X11 display :(\d+), \(using :(\d+)",
                             log.read_text(errors="replace"))
        self.displays = wait_until("XWayland's displays", x_displays, timeout=60).groups()
        self.env["DISPLAY"] = f":{self.displays[0]}"
        self.env["XAUTHORITY"] = wait_until(
            "XWayland's authority", lambda: (glob.glob(
                str(self.runtime / ".mutter-Xwaylandauth.*")) or [None])[0])
        self.env["WAYLAND_DISPLAY"] = wayland
        wait_until("the window manager", self.window_manager_ready, timeout=60)
        self.bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        # The shell starts in its overview, where no window takes the keyboard;
        # the desktop is where the user works.
        shell_object = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
        wait_until("the shell's desktop", lambda: self.leave_overview(shell_object), timeout=60)
        wait_until("the shell's notifications",
                   lambda: self.bus_name_owned("org.freedesktop.Notifications"), timeout=60)
        remote = self.bus.get_object("org.gnome.Mutter.RemoteDesktop",
                                     "/org/gnome/Mutter/RemoteDesktop")
        path = remote.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
        self.remote = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                     "org.gnome.Mutter.RemoteDesktop.Session")
        self.remote.Start()
        # The pointer starts in the bottom right corner: the top left one opens
        # the overview.
        self.remote.NotifyPointerMotionRelative(5000.0, 5000.0)
        # The first key of a new input device is lost while XWayland takes on its
        # keymap: a Shift goes first.
        self.keysym(0xffe1)
        time.sleep(0.5)

    @staticmethod
    def leave_overview(shell):
        properties = "org.freedesktop.DBus.Properties"
        if shell.Get("org.gnome.Shell", "OverviewActive", dbus_interface=properties):
            shell.Set("org.gnome.Shell", "OverviewActive", False, dbus_interface=properties)
            return False
        return True

    def stop(self):
        if self.remote is not None:
            try:
                self.remote.Stop()
            except dbus.DBusException:
                pass
        if self.bus is not None:
            self.bus.close()
        super().stop()
        # The shell may leave its XWayland displays' locks behind.
        for number in getattr(self, "displays", ()):
            lock = Path(f"/tmp/.X{number}-lock")
            try:
                pid = int(lock.read_text().strip())
            except (OSError, ValueError):
                continue
            if not Path(f"/proc/{pid}").exists():
                lock.unlink(missing_ok=True)
                Path(f"/tmp/.X11-unix/X{number}").unlink(missing_ok=True)

    # Input through mutter, as a user's keyboard gives it.

    def current_desktop(self):
        # mutter names the current workspace once it changes; until then the
        # first one is current.
        found = super().current_desktop()
        return 0 if found is None else found

    def keysym(self, sym):
        self.remote.NotifyKeyboardKeysym(dbus.UInt32(sym), True)
        self.remote.NotifyKeyboardKeysym(dbus.UInt32(sym), False)

    def type_text(self, text):
        # Letters of the keyboard's layout: their keysyms are their codes.
        for ch in text:
            self.keysym(ord(ch))
            time.sleep(0.04)

    def key(self, name):
        self.keysym(KEYSYMS[name])

    def screenshot(self, path):
        try:
            self.bus.request_name("org.gnome.Screenshot")
            shot = self.bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
            shot.Screenshot(False, False, str(Path(path).resolve()),
                            dbus_interface="org.gnome.Shell.Screenshot")
        except (dbus.DBusException, AttributeError):
            pass

    def bus_name_owned(self, name):
        if self.bus is None:
            return super().bus_name_owned(name)
        return bool(self.bus.name_has_owner(name))

    def items_of(self, pid):
        """The StatusNotifierItems of the process with this id registered with the
        desk's watcher."""
        try:
            watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
            names = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                dbus_interface="org.freedesktop.DBus.Properties", timeout=5)
            daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            found = []
            for name in names:
                # "service/path", or "service@/path" as the extension keeps them.
                service = str(name).partition("/")[0].rstrip("@")
                try:
                    if int(daemon.GetConnectionUnixProcessID(
                            service, dbus_interface="org.freedesktop.DBus")) == pid:
                        found.append(str(name))
                except dbus.DBusException:
                    continue
            return found
        except dbus.DBusException:
            return []


class GnomeAppIndicator(Gnome):
    """GNOME 43 with the AppIndicator extension: a StatusNotifierItem tray in its top bar."""

    NAME = "gnome-appindicator"
    EXTENSIONS = ["ubuntu-appindicators@ubuntu.com"]
    TRAY = "sni"

    @classmethod
    def missing(cls):
        extension = Path("/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com")
        return super().missing() + ([] if extension.is_dir() else [extension.name])

    def start(self):
        super().start()
        wait_until("a StatusNotifierItem host", lambda: self.sni_host(), timeout=60)

    def sni_host(self):
        try:
            watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
            return bool(watcher.Get("org.kde.StatusNotifierWatcher",
                                    "IsStatusNotifierHostRegistered",
                                    dbus_interface="org.freedesktop.DBus.Properties", timeout=5))
        except dbus.DBusException:
            return False


ALL = [Openbox, Lxqt, Xfce, Plasma, Gnome, GnomeAppIndicator]
