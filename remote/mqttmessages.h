#pragma once

// What this desk publishes over MQTT, as pure functions: the topics, the JSON
// of a call event, the line's state and Home Assistant's discovery messages.
//
//   PREFIX/ID/status  retained "online" / "offline" (the latter as last will)
//   PREFIX/ID/state   retained "idle", "ring" or "callerid"
//   PREFIX/ID/call    one JSON message per event, not retained:
//     {"event_type": "ring" | "callerid" | "blocked" | "ended", "number": ...,
//      "name": ..., "reason": "private" | "unavailable" | null, "rings": n,
//      "time": ISO 8601 with offset}
//   homeassistant/event/ID/call/config and homeassistant/sensor/ID/state/config

#include <QByteArray>
#include <QString>

#include "remote/callevent.h"

namespace lineko::remote {

struct MqttTopics {
    QString status;
    QString state;
    QString call;
    QString eventConfig;   // Home Assistant's discovery of the call event entity
    QString sensorConfig;  // and of the line state sensor
};

inline constexpr char kHomeAssistantStatusTopic[] = "homeassistant/status";

// The desk's id in topics and in Home Assistant's ids: the setting, or the host
// name when it is empty, with every character but letters, digits, "_" and "-"
// made "_" (a "/", "+" or "#" would change what the topics mean). "lineko" when
// nothing is left.
QString mqttNodeId(const QString& configuredId, const QString& hostName);
// The prefix without "+", "#", empty levels or a "/" at either end; "lineko"
// when nothing is left.
QString mqttPrefix(const QString& configuredPrefix);
MqttTopics mqttTopics(const QString& prefix, const QString& nodeId);

enum class LineState { Idle, Ring, CallerId };
QByteArray mqttStateWord(LineState state);
// The state after the event: a ring rings (unless the caller is already known),
// a caller or a rejected call is known, the end of the ringing is idle.
LineState lineStateAfter(LineState state, const CallEvent& event);

QByteArray mqttCallPayload(const CallEvent& event);
QByteArray mqttEventDiscovery(const MqttTopics& topics, const QString& nodeId,
                              const QString& version);
QByteArray mqttSensorDiscovery(const MqttTopics& topics, const QString& nodeId,
                               const QString& version);

// Whether the event goes out: calls from an NCID feed only when asked for, so
// that a house with a modem desk and a viewer desk publishes each call once.
bool mqttPublishes(const CallEvent& event, bool publishFeed);

}  // namespace lineko::remote
