// A desk that publishes to a broker and does nothing else, for a test to kill:
//   lineko-test-mqtt-child PORT ID
// prints "online" once the broker has it.

#include <QCoreApplication>
#include <cstdio>

#include "remote/mqttpublisher.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    lineko::remote::MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = quint16(QByteArray(argv[1]).toUInt());
    settings.id = QString::fromUtf8(argv[2]);
    lineko::remote::MqttPublisher publisher;
    QObject::connect(&publisher, &lineko::remote::MqttPublisher::stateChanged,
                     [](lineko::remote::MqttPublisher::State state) {
                         if (state == lineko::remote::MqttPublisher::State::Online) {
                             std::puts("online");
                             std::fflush(stdout);
                         }
                     });
    publisher.start(settings, {});
    return app.exec();
}
