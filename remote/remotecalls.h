#pragma once

// Calls told to the rest of the house: the one sink the program feeds with each
// call event, behind which MQTT (section "MQTT" of "Lineko.INI") and the NCID
// server (section "NCID") do their work. Both are off by default.

#include <QObject>
#include <QString>

#include "remote/callevent.h"
#include "remote/mqttpassword.h"
#include "remote/mqttpublisher.h"
#include "remote/ncidserver.h"
#include "remote/remotesettings.h"

namespace lineko::remote {

class RemoteCalls : public QObject, public CallEventSink {
    Q_OBJECT
public:
    // `folder` is the folder of "Lineko.INI" (for "mqtt.secret" and a relative
    // CA file); `history` gives the NCID start-up log and may be null.
    RemoteCalls(QString folder, const CallHistorySource* history, QObject* parent = nullptr);
    RemoteCalls(QString folder, const CallHistorySource* history, MqttPublisher::Options mqtt,
                NcidServer::Options ncid, QObject* parent = nullptr);

    // Reads both sections from the settings text and starts, restarts or stops
    // what changed. The MQTT password is read first (keyring or file).
    void apply(const QByteArray& iniText);

    void callEvent(const CallEvent& event) override;

    // "NO se puede Conectar al Servidor MQTT." while MQTT is on and its broker
    // away; empty otherwise.
    QString mqttStatusLine() const;

    MqttPublisher& mqtt() { return mqtt_; }
    NcidServer& ncidServer() { return ncid_; }
    MqttPasswordStore& passwords() { return passwords_; }

signals:
    void mqttStatusChanged();

private:
    QString folder_;
    MqttPublisher mqtt_;
    NcidServer ncid_;
    MqttPasswordStore passwords_;
    std::optional<MqttSettings> mqttSettings_;
    std::optional<NcidServerSettings> ncidSettings_;
    quint64 passwordRead_ = 0;
};

}  // namespace lineko::remote
