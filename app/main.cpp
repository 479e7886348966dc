#include <QApplication>
#include <QIcon>

#include "configuracion_window.h"
#include "dragsetting.h"
#include "inimanager.h"
#include "pictures.h"
#include "qtserialline.h"
#include "responsecode.h"
#include "signalwatcher.h"
#include "startup.h"
#include "terminal.h"
#include "traysystem.h"

int main(int argc, char** argv) {
    // Nothing is shown and no file is touched when the Qt found at run time is too old.
    if (!lineko::runtimeVersionSupported(qVersion())) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lineko"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("lineko"));
    // The main window procedure runs its own loop and decides when the program ends.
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
            lineko::QtSerialLine port;
            lineko::SystemTrayArea tray;
            lineko::Terminal terminal(port, tray, &lineko::Configuracion);
            tray.attach(terminal.bandeja());

            // A request to end from outside closes the window through the usual
            // steps: placement and bookkeeping written, the port released.
            lineko::SignalWatcher watcher;
            QObject::connect(&watcher, &lineko::SignalWatcher::terminationRequested, &terminal,
                             [&terminal] {
                                 if (QWidget* modal = QApplication::activeModalWidget())
                                     modal->close();
                                 terminal.post(lineko::WindowEvent::CloseDown);
                             });
            lineko::procedureCodes().response = terminal.run();
        },
    };
    lineko::runProgram(parts);
    return 0;
}
