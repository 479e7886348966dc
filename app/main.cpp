#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSessionManager>
#include <cstdio>
#include <cstring>
#include <functional>

#include "app/display.h"
#include "app/dragsetting.h"
#include "app/signalwatcher.h"
#include "app/startup.h"
#include "history/calllog.h"
#include "history/desktopnotifier.h"
#include "history/historystore.h"
#include "modem/qtserialline.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "ui/configuracion.h"
#include "ui/pictures.h"
#include "ui/terminal.h"
#include "ui/traysystem.h"

namespace {

// Turns a request to quit the application, which this program never makes itself,
// into the given close.
class QuitFilter : public QObject {
public:
    explicit QuitFilter(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != qApp || event->type() != QEvent::Quit) return false;
        onQuit_();
        return true;
    }

private:
    std::function<void()> onQuit_;
};

}  // namespace

int main(int argc, char** argv) {
    // The one argument of its own, for the package tools and the user's questions.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lineko %s\n", LINEKO_VERSION);
        return 0;
    }
    // Nothing is shown and no file is touched when the Qt found at run time is too old.
    if (!lineko::runtimeVersionSupported(qVersion())) return 0;
    if (!lineko::prepareDisplay()) return 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lineko"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(LINEKO_APP_ID));
    // The main window decides when the program ends: a window hidden in the tray
    // is no reason to stop.
    QApplication::setQuitOnLastWindowClosed(false);

    auto drag = lineko::systemDragSetting();
    lineko::ProgramParts parts{
        *drag,
        lineko::iniManager(),
        [] {
            lineko::initPictures();
            QApplication::setWindowIcon(QIcon(QStringLiteral(":/telefono06.ico")));
        },
        [] {
            // The call history beside the settings file, outliving the window that
            // shows it. A store that can't be opened tries again at each change and
            // never stops the line.
            lineko::history::HistoryStore store;
            store.open(QFileInfo(lineko::settingsFilePath()).absolutePath());
            lineko::history::CallLog callLog(&store);
            lineko::history::DesktopNotifier notifier;

            lineko::QtSerialLine port(lineko::settingsFilePortsEntry());
            lineko::SystemTrayArea tray;
            // The configuration window skips the device the line has open when
            // it looks for modems.
            const auto configuracion = [&port](QWidget* parent) {
                lineko::Configuracion(parent, port.hasOpenDevice() ? port.devicePath() : QString());
            };
            lineko::Terminal terminal(port, tray, configuracion);
            terminal.setModemInit(lineko::settingsFileModemInit());
            tray.attach(terminal.trayIcon());
            terminal.attachHistory({&store, &callLog, &notifier});

            // A request to end from outside closes the window through the usual
            // steps: placement and bookkeeping written, the port released.
            const auto closeDown = [&terminal] { terminal.closeDown(); };
            lineko::SignalWatcher watcher;
            QObject::connect(&watcher, &lineko::SignalWatcher::terminationRequested, &terminal,
                             closeDown);
            // The desk saying on the bus that the session is over, before its
            // display goes.
            lineko::SessionEndWatcher sessionEnd;
            QObject::connect(&sessionEnd, &lineko::SessionEndWatcher::sessionEnding, &terminal,
                             closeDown);
            // The session ending (logoff, shutdown). Its question is answered yes at
            // once and never held up, and the session is not asked to start the
            // program again: it would start in another folder, with another
            // settings file. On X11 the question also comes at a mere checkpoint of
            // a session that goes on; the end itself is the session's "die", which
            // reaches the application as a quit. Windows asks only when it ends, and
            // may end the process as soon as it has said so: the close goes then.
            QuitFilter quit(closeDown);
            qApp->installEventFilter(&quit);
#if QT_CONFIG(sessionmanager)
            const auto noRestart = [](QSessionManager& session) {
                session.setRestartHint(QSessionManager::RestartNever);
            };
            QObject::connect(qApp, &QGuiApplication::commitDataRequest, &terminal, noRestart);
            QObject::connect(qApp, &QGuiApplication::saveStateRequest, &terminal, noRestart);
#ifdef Q_OS_WIN
            QObject::connect(qApp, &QGuiApplication::commitDataRequest, &terminal,
                             [closeDown](QSessionManager&) { closeDown(); });
#endif
#endif
            // exit(), not quit(): a quit would come back through the filter above.
            QObject::connect(&terminal, &lineko::Terminal::closed, qApp,
                             [] { QCoreApplication::exit(0); });
            terminal.open();
            if (!terminal.isClosed()) QApplication::exec();
        },
    };
    lineko::runProgram(parts);
    return 0;
}
