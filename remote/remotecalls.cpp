/*
 * Applies the settings text to an MQTT publisher and an NCID server, and hands both each call
 * event. apply() compares each section with the one it last applied, so an unchanged section
 * leaves its connections alone, while the first call acts on both because nothing is stored yet.
 * MQTT starts in two steps: the password is asked for, and its answer starts the client.
 */
#include "remote/remotecalls.h"

namespace lineko::remote {

RemoteCalls::RemoteCalls(QString folder, const CallHistorySource* history, QObject* parent)
    : RemoteCalls(std::move(folder), history, MqttPublisher::Options(), NcidServer::Options(),
                  parent) {}

// passwords_ is built from folder_, not from the moved-out parameter, so folder_ must stay
// declared before it.
RemoteCalls::RemoteCalls(QString folder, const CallHistorySource* history,
                         MqttPublisher::Options mqtt, NcidServer::Options ncid, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      mqtt_(std::move(mqtt)),
      ncid_(history, std::move(ncid)),
      passwords_(folder_) {
    connect(&mqtt_, &MqttPublisher::stateChanged, this, &RemoteCalls::mqttStatusChanged);
}

void RemoteCalls::apply(const QByteArray& iniText) {
    const MqttSettings mqtt = readMqttSettings(iniText);
    if (mqtt != mqttSettings_) {
        mqttSettings_ = mqtt;
        // Raised even when MQTT is switched off, so an answer still on its way no longer matches
        // and starts nothing.
        const quint64 read = ++passwordRead_;
        mqtt_.stop();
        if (mqtt.enabled()) {
            // Only the answer to the newest read starts the client.
            const QString key = MqttPasswordStore::keyFor(mqtt);
            // The connection lives as long as this object, so deleting it after the matching
            // answer ends this one listener.
            auto* const context = new QObject(this);
            connect(
                &passwords_, &MqttPasswordStore::readDone, context,
                [this, context, read, key, mqtt](const QString& answered, const QString& password) {
                    if (answered != key) return;
                    context->deleteLater();
                    if (read == passwordRead_) mqtt_.start(mqtt, password, folder_);
                });
            passwords_.read(key);
        }
    }

    const NcidServerSettings ncid = readNcidServerSettings(iniText);
    if (ncid != ncidSettings_) {
        ncidSettings_ = ncid;
        if (ncid.server)
            ncid_.listen(ncid.address, ncid.port);
        else
            ncid_.close();
    }
}

void RemoteCalls::callEvent(const CallEvent& event) {
    mqtt_.callEvent(event);
    ncid_.callEvent(event);
}

QString RemoteCalls::mqttStatusLine() const {
    return mqtt_.state() == MqttPublisher::State::Away ? MqttPublisher::awayText() : QString();
}

}  // namespace lineko::remote
