// A bare tray icon that tells on standard output, one line each, what the
// desktop tests check of the tray's kind and host from outside:
//   "kind sni" or "kind xembed"   as decided before the icon is made
//   "watching yes" or "watching no"   whether a host was there to watch
//   "activated N"   QSystemTrayIcon::ActivationReason N (3 is Trigger)
//   "menu restore"   the menu's "&Restore" chosen
//   "host gone"   the tray host went away
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>

#include "ui/traykind.h"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    const lineko::TrayKind kind = lineko::detectTrayKind();
    say(kind == lineko::TrayKind::StatusNotifier ? "kind sni" : "kind xembed");

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::yellow);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("trayprobe"));
    QMenu menu;
    QObject::connect(menu.addAction(QStringLiteral("&Restore")), &QAction::triggered,
                     [] { say("menu restore"); });
    icon.setContextMenu(&menu);
    QObject::connect(&icon, &QSystemTrayIcon::activated,
                     [](QSystemTrayIcon::ActivationReason reason) {
                         std::printf("activated %d\n", int(reason));
                         std::fflush(stdout);
                     });
    icon.show();

    lineko::TrayHostWatcher watcher(kind);
    say(watcher.watching() ? "watching yes" : "watching no");
    QObject::connect(&watcher, &lineko::TrayHostWatcher::hostGone, [] { say("host gone"); });
    return app.exec();
}
