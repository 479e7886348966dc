// lineko-bench-remote-host FOLDER: the remote library as the program will run
// it, with the settings of FOLDER/Lineko.INI, fed call events on its standard
// input ("ring N", "cid N NUMBER NAME...", "end N", one a line). It prints
// "online" once its broker has it and "clients N" as NCID clients come and go.

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>

#include "remote/remotecalls.h"

using namespace lineko::remote;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QFile ini(folder + QStringLiteral("/Lineko.INI"));
    if (!ini.open(QIODevice::ReadOnly)) return 1;

    RemoteCalls remote(folder, nullptr);
    QObject::connect(&remote.mqtt(), &MqttPublisher::stateChanged, [](MqttPublisher::State s) {
        if (s == MqttPublisher::State::Online) std::printf("online\n");
        std::fflush(stdout);
    });
    QObject::connect(&remote.ncidServer(), &NcidServer::clientCountChanged, [](int n) {
        std::printf("clients %d\n", n);
        std::fflush(stdout);
    });
    remote.apply(ini.readAll());
    if (!remote.ncidServer().isListening()) {
        std::fprintf(stderr, "NCID server: %s\n", qPrintable(remote.ncidServer().errorString()));
        return 1;
    }

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            CallEvent e;
            e.time = QDateTime::currentDateTime();
            e.rings = words.value(1).toInt();
            if (words[0] == "ring") {
                e.type = CallEvent::Type::Ring;
            } else if (words[0] == "cid") {
                e.type = CallEvent::Type::CallerId;
                e.number = QString::fromUtf8(words.value(2));
                e.name = QString::fromUtf8(words.mid(3).join(' '));
            } else if (words[0] == "end") {
                e.type = CallEvent::Type::Ended;
            } else {
                continue;
            }
            remote.callEvent(e);
        }
    });
    return app.exec();
}
