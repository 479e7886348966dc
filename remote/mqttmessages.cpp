/*
 * Turns settings and call events into the topics, state words and JSON bytes that go out over
 * MQTT, keeping no state between calls. The id and the prefix have to be cleaned first, because
 * mqttTopics() joins them as given; the topics it builds then go into both discovery messages. A
 * call event takes two paths: mqttCallPayload() writes it out as JSON, while lineStateAfter()
 * folds it into the line state that mqttStateWord() names. The caller holds that state and passes
 * it in again with the next event.
 */
#include "remote/mqttmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lineko::remote {

namespace {

// Stands in for the id and the prefix alike: with nothing usable for either, the topics begin
// "lineko/lineko/".
const QString kFallbackId = QStringLiteral("lineko");

// Both discovery messages carry this same block, and the shared identifier makes Home Assistant
// show the two entities under one device.
QJsonObject device(const QString& nodeId, const QString& version) {
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("lineko_") + nodeId}},
        {QStringLiteral("name"), QStringLiteral("Lineko ") + nodeId},
        {QStringLiteral("manufacturer"), QStringLiteral("Lineko")},
        {QStringLiteral("model"), QStringLiteral("Lineko")},
        {QStringLiteral("sw_version"), version},
    };
}

// The two payloads must stay the exact words published on the status topic, "offline" in the last
// will included, or Home Assistant misjudges whether the desk is there.
void addAvailability(QJsonObject& config, const MqttTopics& topics) {
    config.insert(QStringLiteral("availability_topic"), topics.status);
    config.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
    config.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
}

QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

}  // namespace

QString mqttNodeId(const QString& configuredId, const QString& hostName) {
    QString id = configuredId.trimmed().isEmpty() ? hostName.trimmed() : configuredId.trimmed();
    // The test is on ASCII, one UTF-16 unit at a time: "Salón.PC" becomes "Sal_n_PC", and a
    // character outside the basic plane becomes two "_".
    for (QChar& c : id) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!plain) c = u'_';
    }
    // Replacing keeps the length, so the fallback is reached only when the setting and the host
    // name are both blank; a setting of "//" gives "__".
    return id.isEmpty() ? kFallbackId : id;
}

QString mqttPrefix(const QString& configuredPrefix) {
    QStringList levels;
    for (const QString& level : configuredPrefix.split(u'/')) {
        const QString l = level.trimmed();
        // A level holding a wildcard is dropped whole, not mended: "/casa//tel+/ linea /" gives
        // "casa/linea".
        if (l.isEmpty() || l.contains(u'+') || l.contains(u'#')) continue;
        bool clean = true;
        for (QChar c : l)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) clean = false;
        if (clean) levels.append(l);
    }
    return levels.isEmpty() ? kFallbackId : levels.join(u'/');
}

MqttTopics mqttTopics(const QString& prefix, const QString& nodeId) {
    const QString base = prefix + u'/' + nodeId + u'/';
    // The values are matched to the fields of MqttTopics by position, so their order here must
    // follow the struct's.
    return MqttTopics{
        base + QStringLiteral("status"),
        base + QStringLiteral("state"),
        base + QStringLiteral("call"),
        QStringLiteral("homeassistant/event/") + nodeId + QStringLiteral("/call/config"),
        QStringLiteral("homeassistant/sensor/") + nodeId + QStringLiteral("/state/config"),
    };
}

QByteArray mqttStateWord(LineState state) {
    switch (state) {
        case LineState::Idle:
            return QByteArrayLiteral("idle");
        case LineState::Ring:
            return QByteArrayLiteral("ring");
        case LineState::CallerId:
            return QByteArrayLiteral("callerid");
    }
    return QByteArrayLiteral("idle");
}

LineState lineStateAfter(LineState state, const CallEvent& event) {
    switch (event.type) {
        case CallEvent::Type::Ring:
            // A later ring must not hide a caller already known: Ring, CallerId, Ring stays at
            // CallerId until Ended.
            return state == LineState::CallerId ? LineState::CallerId : LineState::Ring;
        case CallEvent::Type::CallerId:
        case CallEvent::Type::Blocked:
            return LineState::CallerId;
        case CallEvent::Type::Ended:
            return LineState::Idle;
    }
    return state;
}

QByteArray mqttCallPayload(const CallEvent& event) {
    const char* type = "ring";
    switch (event.type) {
        case CallEvent::Type::Ring:
            type = "ring";
            break;
        case CallEvent::Type::CallerId:
            type = "callerid";
            break;
        case CallEvent::Type::Blocked:
            type = "blocked";
            break;
        case CallEvent::Type::Ended:
            type = "ended";
            break;
    }
    QJsonValue reason(QJsonValue::Null);
    if (event.reason == CallEvent::Reason::Private)
        reason = QStringLiteral("private");
    else if (event.reason == CallEvent::Reason::Unavailable)
        reason = QStringLiteral("unavailable");

    QJsonValue time(QJsonValue::Null);
    if (event.time.isValid()) {
        // The wall time with its offset written out, "+00:00" included.
        const QDateTime at = event.time.toOffsetFromUtc(event.time.offsetFromUtc());
        const int offset = at.offsetFromUtc();
        // The sign is written separately, so hours and minutes come from the absolute value: an
        // offset of -12600 seconds is 210 minutes, written "-03:30". Zero takes the "+".
        const int minutes = qAbs(offset) / 60;
        time = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
               QStringLiteral("%1:%2")
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    // The event type must be one of those that mqttEventDiscovery() lists; a new type has to be
    // added in both places.
    const QJsonObject json{
        {QStringLiteral("event_type"), QLatin1String(type)},
        {QStringLiteral("number"), textOrNull(event.number)},
        {QStringLiteral("name"), textOrNull(event.name)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("rings"), event.rings},
        {QStringLiteral("time"), time},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QByteArray mqttEventDiscovery(const MqttTopics& topics, const QString& nodeId,
                              const QString& version) {
    QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Llamada")},
        {QStringLiteral("unique_id"), QStringLiteral("lineko_") + nodeId + QStringLiteral("_call")},
        {QStringLiteral("state_topic"), topics.call},
        {QStringLiteral("event_types"),
         QJsonArray{QStringLiteral("ring"), QStringLiteral("callerid"), QStringLiteral("blocked"),
                    QStringLiteral("ended")}},
        {QStringLiteral("device"), device(nodeId, version)},
    };
    addAvailability(config, topics);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray mqttSensorDiscovery(const MqttTopics& topics, const QString& nodeId,
                               const QString& version) {
    // An "enum" sensor accepts only the listed options, so these must match the words that
    // mqttStateWord() returns.
    QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Línea")},
        {QStringLiteral("unique_id"),
         QStringLiteral("lineko_") + nodeId + QStringLiteral("_state")},
        {QStringLiteral("state_topic"), topics.state},
        {QStringLiteral("device_class"), QStringLiteral("enum")},
        {QStringLiteral("options"),
         QJsonArray{QStringLiteral("idle"), QStringLiteral("ring"), QStringLiteral("callerid")}},
        {QStringLiteral("device"), device(nodeId, version)},
    };
    addAvailability(config, topics);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

bool mqttPublishes(const CallEvent& event, bool publishFeed) {
    return publishFeed || !event.fromFeed;
}

}  // namespace lineko::remote
