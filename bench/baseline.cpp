// lineko-bench-baseline PORT: the floor Lineko is measured against. A bare
// widgets window of the main window's size and a serial port read as its bytes
// come (readyRead), built from the same Qt libraries, and nothing else. Any
// byte brings an iconified window back, as a ring brings Lineko's.

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <QApplication>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QWidget>

#include "ui/dialogunits.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: lineko-bench-baseline PORT\n");
        return 2;
    }

    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(9600) ||
        !port.setDataBits(QSerialPort::Data8) || !port.setParity(QSerialPort::NoParity) ||
        !port.setStopBits(QSerialPort::OneStop)) {
        fprintf(stderr, "lineko-bench-baseline: %s: %s\n", argv[1], qPrintable(port.errorString()));
        return 1;
    }

    // A termination request closes the port, so that its lock file goes too.
    if (::pipe(signalPipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QApplication::quit);

    QWidget window;
    window.setWindowTitle(QStringLiteral("lineko-bench-baseline"));
    window.setFixedSize(lineko::DialogUnits(window.font()).size(250, 100));

    QObject::connect(&port, &QSerialPort::readyRead, &window, [&port, &window] {
        if (port.readAll().isEmpty() || !window.isMinimized()) return;
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.showNormal();
        window.raise();
        window.activateWindow();
    });

    window.show();
    const int code = app.exec();
    port.close();
    return code;
}
