#pragma once

// The "MQTT" and "NCID" sections of "Lineko.INI", and the "ncid://HOST:PORT"
// port entry, as pure functions on the settings text (settings/inifile.h).

#include <QByteArray>
#include <QString>
#include <optional>

#include "settings/inifile.h"

namespace lineko::remote {

struct MqttSettings {
    static constexpr quint16 kPlainPort = 1883;
    static constexpr quint16 kTlsPort = 8883;

    QString host;      // empty: MQTT is off
    quint16 port = 0;  // 0: the usual port, 1883 or 8883 with TLS
    QString user;      // empty: no login
    bool tls = false;
    QString caFile;                             // empty: the system's certificate store
    QString prefix = QStringLiteral("lineko");  // the topics' first levels
    QString id;                                 // empty: this machine's host name
    bool publishFeed = false;                   // publish calls that came from an NCID feed

    bool enabled() const { return !host.isEmpty(); }
    quint16 effectivePort() const { return port ? port : (tls ? kTlsPort : kPlainPort); }

    friend bool operator==(const MqttSettings& a, const MqttSettings& b) {
        return a.host == b.host && a.port == b.port && a.user == b.user && a.tls == b.tls &&
               a.caFile == b.caFile && a.prefix == b.prefix && a.id == b.id &&
               a.publishFeed == b.publishFeed;
    }
    friend bool operator!=(const MqttSettings& a, const MqttSettings& b) { return !(a == b); }
};

struct NcidServerSettings {
    static constexpr quint16 kPort = 3333;

    bool server = false;
    QString address = QStringLiteral("127.0.0.1");  // loopback unless the user opens it
    quint16 port = kPort;

    friend bool operator==(const NcidServerSettings& a, const NcidServerSettings& b) {
        return a.server == b.server && a.address == b.address && a.port == b.port;
    }
    friend bool operator!=(const NcidServerSettings& a, const NcidServerSettings& b) {
        return !(a == b);
    }
};

inline constexpr char16_t kMqttSection[] = u"MQTT";
inline constexpr char16_t kNcidSection[] = u"NCID";

// Missing keys, and values that are not what the key holds (a port that is not
// a number from 1 to 65535, a yes/no that is neither), read as the default. Yes
// and No compare without regard to case; blanks around a value are ignored.
MqttSettings readMqttSettings(const QByteArray& iniText);
NcidServerSettings readNcidServerSettings(const QByteArray& iniText);

// The text with the section written as the record says, every other line kept.
// A port of 0 and an empty Id remove their keys, so the defaults follow the
// other keys and the machine.
IniEdit writeMqttSettings(const QByteArray& iniText, const MqttSettings& settings);
IniEdit writeNcidServerSettings(const QByteArray& iniText, const NcidServerSettings& settings);

// A port entry "ncid://HOST" or "ncid://HOST:PORT" ("[::1]:3333" for an IPv6
// address; the scheme in any case; port 3333 when absent); nothing for any other
// entry or for one whose host or port is not well formed.
struct NcidAddress {
    QString host;
    quint16 port = NcidServerSettings::kPort;

    friend bool operator==(const NcidAddress& a, const NcidAddress& b) {
        return a.host == b.host && a.port == b.port;
    }
};
std::optional<NcidAddress> parseNcidPortEntry(const QString& entry);

}  // namespace lineko::remote
