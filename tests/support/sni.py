"""StatusNotifierItem trays from the host's side, over the session bus: the
watcher that a panel (lxqt-panel in the tests) owns, the items registered with
it, and what a host does with an item: Activate on a left click, ContextMenu on
the right button, or the item's exported menu (com.canonical.dbusmenu), read
with GetLayout and clicked with Event "clicked".

Needs python3-dbus and DBUS_SESSION_BUS_ADDRESS; blocking calls only, no loop.
"""

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
TIMEOUT_S = 5


def _bus():
    return dbus.SessionBus()


def host_registered():
    """The watcher owns its name and says a host is registered, as Qt asks."""
    bus = _bus()
    try:
        if not bus.name_has_owner(WATCHER):
            return False
        watcher = bus.get_object(WATCHER, WATCHER_PATH)
        return bool(watcher.Get(WATCHER, "IsStatusNotifierHostRegistered",
                                dbus_interface=PROPERTIES, timeout=TIMEOUT_S))
    except dbus.DBusException:
        return False


class Item:
    """One registered item: its bus name and object path."""

    def __init__(self, service, path):
        self.service, self.path = service, path

    def __repr__(self):
        return f"Item({self.service!r}, {self.path!r})"

    def _object(self, path=None):
        return _bus().get_object(self.service, path or self.path)

    def pid(self):
        bus = _bus()
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        return int(daemon.GetConnectionUnixProcessID(self.service,
                                                     dbus_interface="org.freedesktop.DBus"))

    def property(self, name):
        return self._object().Get(ITEM, name, dbus_interface=PROPERTIES, timeout=TIMEOUT_S)

    def tooltip(self):
        """The tip's title (ToolTip is icon name, icon data, title, text)."""
        return str(self.property("ToolTip")[2])

    def activate(self, x=0, y=0):
        """A host's left click."""
        self._object().Activate(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM,
                                timeout=TIMEOUT_S)

    def context_menu(self, x=0, y=0):
        """A host's right click on an item without an exported menu."""
        self._object().ContextMenu(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM,
                                   timeout=TIMEOUT_S)

    def menu_path(self):
        try:
            path = str(self.property("Menu"))
        except dbus.DBusException:
            return None
        return None if path in ("", "/", "/NO_DBUSMENU") else path

    def menu_entries(self):
        """The exported menu's top entries as (id, label without mnemonics);
        separators have the label ""."""
        path = self.menu_path()
        if path is None:
            return []
        menu = self._object(path)
        menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU, timeout=TIMEOUT_S)
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(1), dbus.Array([], signature="s"),
                                   dbus_interface=MENU, timeout=TIMEOUT_S)
        entries = []
        for child in layout[2]:
            ident, props = int(child[0]), child[1]
            label = str(props.get("label", "")).replace("_", "").replace("&", "")
            entries.append((ident, label))
        return entries

    def click_menu(self, label):
        """Clicks the exported menu's entry with this label ("&Restore" or "Restore")."""
        wanted = label.replace("&", "")
        ids = [ident for ident, text in self.menu_entries() if text == wanted]
        if not ids:
            raise LookupError(f"no menu entry {label!r} in {self.menu_entries()}")
        self._object(self.menu_path()).Event(
            dbus.Int32(ids[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
            dbus_interface=MENU, timeout=TIMEOUT_S)


def items():
    """The items registered with the watcher, in its order."""
    bus = _bus()
    try:
        watcher = bus.get_object(WATCHER, WATCHER_PATH)
        names = watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPERTIES,
                            timeout=TIMEOUT_S)
    except dbus.DBusException:
        return []
    found = []
    for name in names:
        name = str(name)
        service, slash, path = name.partition("/")
        found.append(Item(service, "/" + path if slash else "/StatusNotifierItem"))
    return found


def item_of(pid):
    """The registered item of the process with this id, or None."""
    for item in items():
        try:
            if item.pid() == pid:
                return item
        except dbus.DBusException:
            continue
    return None
