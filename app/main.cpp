#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "app/display.h"
#include "app/dragsetting.h"
#include "app/endrequests.h"
#include "app/remotestart.h"
#include "app/startup.h"
#include "app/trace.h"
#include "history/calllog.h"
#include "history/desktopnotifier.h"
#include "history/historystore.h"
#include "modem/qtserialline.h"
#include "remote/remotecalls.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "ui/configuracion.h"
#include "ui/pictures.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"
#include "ui/terminalremote.h"
#include "ui/terminalscreening.h"
#include "ui/traysystem.h"

// The program's parts in the order they start; they end in the reverse order.
int main(int argc, char** argv) {
    // The arguments of its own, for the package tools and the user's questions.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lineko %s\n", LINEKO_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "Usage: lineko              the caller ID display and dialer, with the\n"
            "                           Lineko.INI of the current directory\n"
            "       lineko --version    print the version\n"
            "       lineko --mqtt-password\n"
            "                           keep the MQTT password read from standard input\n"
            "See lineko(1).\n");
        return 0;
    }
    // The MQTT password, read from standard input: no window, nothing else.
    if (argc == 2 && std::strcmp(argv[1], "--mqtt-password") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Lineko"));
        return lineko::runMqttPasswordCommand(QFileInfo(lineko::settingsFilePath()).absolutePath(),
                                              stdin, stdout, stderr);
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

    // The settings file's INI manager, the icon every window shows, and the
    // drag setting off, for the whole run.
    lineko::IniManagerRun ini(lineko::iniManager());
    lineko::initPictures();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/telefono06.ico")));
    const auto dragSetting = lineko::systemDragSetting();
    lineko::DragOffForTheRun drag(*dragSetting);

    // The call history beside the settings file, outliving the window that shows
    // it. A store that can't be opened tries again at each change and never
    // stops the line.
    lineko::history::HistoryStore store;
    store.open(QFileInfo(lineko::settingsFilePath()).absolutePath());
    lineko::history::CallLog callLog(&store);
    lineko::history::DesktopNotifier notifier;

    // Calls told to the rest of the house (MQTT, the NCID server), from the
    // history's call log; off until "Lineko.INI" has their sections.
    const QByteArray iniText = lineko::settingsFileText();
    lineko::StoreCallHistory lastCalls(store);
    lineko::remote::RemoteCalls remote(QFileInfo(lineko::settingsFilePath()).absolutePath(),
                                       &lastCalls);
    remote.apply(iniText);

    // The line, the tray, the main window and the history beside it. The
    // configuration window skips the device the line has open when it looks
    // for modems; once it has stored the settings, the calls beyond this desk
    // follow them.
    lineko::QtSerialLine port(lineko::settingsFilePortsEntry());
    lineko::SystemTrayArea tray;
    lineko::Terminal terminal(port, tray, [&port, &remote](QWidget* parent) {
        lineko::Configuracion(parent, port.hasOpenDevice() ? port.devicePath() : QString());
        remote.apply(lineko::settingsFileText());
    });
    terminal.setModemInit(lineko::settingsFileModemInit());
    tray.attach(terminal.trayIcon());
    lineko::TerminalHistory history(terminal, {&store, &callLog, &notifier});
    // A port "ncid://HOST:PORT" is an NCID feed instead of a modem: nothing
    // there can be dialled, the notification offers no call back.
    lineko::TerminalRemote remoteLine(terminal, {&callLog, &remote, &remote, &history},
                                      lineko::chosenPortEntry(iniText, lineko::settingsFilePath()));
    notifier.setCallBackOffered(!terminal.onFeed());
    // The address book's names and the blocking of unwanted callers.
    lineko::TerminalScreening screening(terminal, &store, &callLog);
    screening.attachHistory(history);
    QObject::connect(&callLog, &lineko::history::CallLog::callMarked, &notifier,
                     &lineko::history::DesktopNotifier::callMarked);
    // A call cut off goes out to the house as blocked (MQTT's "blocked", NCID's HUP).
    QObject::connect(&screening, &lineko::TerminalScreening::callBlocked, &remoteLine,
                     &lineko::TerminalRemote::callBlocked);
    // LINEKO_TRACE: the steps the benchmark times.
    lineko::Trace trace;

    // A request to end from outside closes the window through the usual steps;
    // the window's close ends the event loop with exit(), as a quit is such a
    // request.
    lineko::EndRequests endRequests;
    QObject::connect(&endRequests, &lineko::EndRequests::endRequested, &terminal,
                     &lineko::Terminal::closeDown);
    QObject::connect(&terminal, &lineko::Terminal::closed, qApp, [] { QCoreApplication::exit(0); });

    terminal.open();
    remoteLine.start();
    if (!terminal.isClosed()) QApplication::exec();
    return 0;
}
