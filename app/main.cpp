#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>
#include <cstring>

#include "app/display.h"
#include "app/dragsetting.h"
#include "app/endrequests.h"
#include "app/startup.h"
#include "app/trace.h"
#include "history/calllog.h"
#include "history/desktopnotifier.h"
#include "history/historystore.h"
#include "modem/qtserialline.h"
#include "settings/inimanager.h"
#include "settings/linesettings.h"
#include "ui/configuracion.h"
#include "ui/pictures.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"
#include "ui/terminalscreening.h"
#include "ui/traysystem.h"

// The program's parts in the order they start; they end in the reverse order.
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

    // The line, the tray, the main window and the history beside it. The
    // configuration window skips the device the line has open when it looks
    // for modems.
    lineko::QtSerialLine port(lineko::settingsFilePortsEntry());
    lineko::SystemTrayArea tray;
    lineko::Terminal terminal(port, tray, [&port](QWidget* parent) {
        lineko::Configuracion(parent, port.hasOpenDevice() ? port.devicePath() : QString());
    });
    terminal.setModemInit(lineko::settingsFileModemInit());
    tray.attach(terminal.trayIcon());
    lineko::TerminalHistory history(terminal, {&store, &callLog, &notifier});
    // The address book's names and the blocking of unwanted callers.
    lineko::TerminalScreening screening(terminal, &store, &callLog);
    screening.attachHistory(history);
    QObject::connect(&callLog, &lineko::history::CallLog::callMarked, &notifier,
                     &lineko::history::DesktopNotifier::callMarked);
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
    if (!terminal.isClosed()) QApplication::exec();
    return 0;
}
