// The "MQTT" and "NCID" sections of the settings text, and "ncid://" port entries.

#include <gtest/gtest.h>

#include <functional>

#include "remote/remotesettings.h"
#include "tests/support/qtprinters.h"

using namespace lineko::remote;

namespace {

// Reads the settings text into plain structs, writes it back, and splits a port entry into host
// and port. Expected MQTT settings start from a default MqttSettings and change only the fields a
// case names, so every other field must be read at its default. The write tests hand their text
// back to the readers, so their results mean something only while the reading tests pass.
MqttSettings mqtt(std::function<void(MqttSettings&)> change) {
    MqttSettings s;
    change(s);
    return s;
}

struct MqttCase {
    const char* what;
    QByteArray text;
    MqttSettings expected;
    // Kept apart from expected.port because effectivePort() also depends on TLS: with TLS=yes and
    // no Port, read.port stays at its default while the port used is 8883, and without TLS it is
    // 1883.
    quint16 port;  // the port it connects to
};

TEST(MqttSettings, ReadsEachKeyAndFallsBackOnWhatItCannotUse) {
    const MqttCase cases[] = {
        {"no section: off, with the defaults", "[IDConfig]\nPort=Com1\n", MqttSettings(), 1883},
        {"every key",
         "[MQTT]\nHost=broker.lan\nPort=1884\nUser=casa\nTLS=Yes\nCA=certs/ca.pem\n"
         "Prefix=home/phone\nId=desk1\nPublishFeed=Yes\n",
         mqtt([](MqttSettings& s) {
             s.host = "broker.lan";
             s.port = 1884;
             s.user = "casa";
             s.tls = true;
             s.caFile = "certs/ca.pem";
             s.prefix = "home/phone";
             s.id = "desk1";
             s.publishFeed = true;
         }),
         1884},
        {"TLS without a port goes to 8883", "[MQTT]\nHost=b\nTLS=yes\n", mqtt([](MqttSettings& s) {
             s.host = "b";
             s.tls = true;
         }),
         8883},
        {"names and yes/no in any case, blanks around values",
         "[mqtt]\nhost = b \ntls=YES\npublishfeed=yes\n", mqtt([](MqttSettings& s) {
             s.host = "b";
             s.tls = true;
             s.publishFeed = true;
         }),
         8883},
        {"a port that is no port, a yes/no that is neither, an empty prefix",
         "[MQTT]\nHost=b\nPort=70000\nTLS=maybe\nPrefix=\nPublishFeed=1\n",
         mqtt([](MqttSettings& s) { s.host = "b"; }), 1883},
        {"port 0 and a negative port", "[MQTT]\nHost=b\nPort=0\n[MQTT2]\nPort=-1\n",
         mqtt([](MqttSettings& s) { s.host = "b"; }), 1883},
        {"a port with letters", "[MQTT]\nHost=b\nPort=18a3\n",
         mqtt([](MqttSettings& s) { s.host = "b"; }), 1883},
    };
    for (const MqttCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An unusable value costs only its own key: Port=70000 is above 65535, the largest
        // quint16, and falls back to the default, while Host=b from the same section is still
        // read.
        const MqttSettings read = readMqttSettings(c.text);
        EXPECT_EQ(read.host, c.expected.host);
        EXPECT_EQ(read.port, c.expected.port);
        EXPECT_EQ(read.user, c.expected.user);
        EXPECT_EQ(read.tls, c.expected.tls);
        EXPECT_EQ(read.caFile, c.expected.caFile);
        EXPECT_EQ(read.prefix, c.expected.prefix);
        EXPECT_EQ(read.id, c.expected.id);
        EXPECT_EQ(read.publishFeed, c.expected.publishFeed);
        EXPECT_EQ(read.effectivePort(), c.port);
        EXPECT_EQ(read.enabled(), !c.expected.host.isEmpty());
    }
}

TEST(MqttSettings, WritesTheSectionAndKeepsEverythingElse) {
    const QByteArray before =
        "[IDConfig]\nPort=Com1\n; the broker in the cellar\n[MQTT]\nHost=old\nPort=1999\n"
        "Id=desk\n[Ports]\nCom2=ncid://10.0.0.2\n";
    MqttSettings s;
    s.host = "broker.lan";
    s.user = "casa";
    s.tls = true;
    const lineko::IniEdit edit = writeMqttSettings(before, s);
    EXPECT_TRUE(edit.allMade);
    EXPECT_EQ(readMqttSettings(edit.text), s);
    // The default port and Id leave no key behind, so they follow TLS and the machine.
    EXPECT_FALSE(edit.text.contains("Port=1999"));
    // The search respects case and includes the equals sign, so the [IDConfig] heading, which has
    // to stay, does not trip it. The port check names 1999 for the same reason: Port=Com1 remains.
    EXPECT_FALSE(edit.text.contains("Id="));
    for (const char* kept :
         {"[IDConfig]\nPort=Com1\n; the broker in the cellar\n", "[Ports]\nCom2=ncid://10.0.0.2\n"})
        EXPECT_TRUE(edit.text.contains(kept)) << kept;
    // Without its first letter the word is found as "Password" and as "password".
    EXPECT_FALSE(edit.text.contains("assword")) << "no password ever goes into the file";

    // Starts from the text just written, where Port and Id are gone, so both keys have to be put
    // back. The accented prefix must also survive the trip through bytes.
    s.port = 1884;
    s.id = "study";
    s.prefix = "casa/teléfono";
    EXPECT_EQ(readMqttSettings(writeMqttSettings(edit.text, s).text), s);
}

TEST(MqttSettings, AValueWithALineBreakIsLeftOutAndTheRestWritten) {
    MqttSettings s;
    // Written as it stands, this host would end its line after "b" and open an [IDConfig] section
    // on the next one.
    s.host = "b\n[IDConfig]";
    s.user = "casa";
    const lineko::IniEdit edit = writeMqttSettings({}, s);
    EXPECT_FALSE(edit.allMade);
    EXPECT_FALSE(edit.text.contains("[IDConfig]"));
    EXPECT_EQ(readMqttSettings(edit.text).user, QStringLiteral("casa"));
}

TEST(NcidServerSettings, ReadsAndWritesTheSection) {
    const NcidServerSettings defaults = readNcidServerSettings({});
    EXPECT_FALSE(defaults.server);
    EXPECT_EQ(defaults.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(defaults.port, 3333);

    const NcidServerSettings set =
        readNcidServerSettings("[NCID]\nServer=Yes\nAddress=0.0.0.0\nPort=4000\n");
    EXPECT_TRUE(set.server);
    EXPECT_EQ(set.address, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(set.port, 4000);

    // Each value fails for its own reason: "on" is not a yes, the address is empty and 99999 is
    // above 65535. Each falls back to its own default, so the result equals an untouched struct.
    const NcidServerSettings bad =
        readNcidServerSettings("[NCID]\nServer=on\nAddress=\nPort=99999\n");
    EXPECT_EQ(bad, NcidServerSettings()) << "what cannot be used reads as the default";

    const lineko::IniEdit edit = writeNcidServerSettings("[MQTT]\nHost=b\n", set);
    EXPECT_TRUE(edit.allMade);
    EXPECT_EQ(readNcidServerSettings(edit.text), set);
    EXPECT_EQ(readMqttSettings(edit.text).host, QStringLiteral("b"));
}

TEST(NcidPortEntry, ReadsHostAndPortOfNcidEntriesOnly) {
    struct Case {
        const char* entry;
        std::optional<NcidAddress> expected;
    };
    // A missing port becomes 3333, but a colon with nothing behind it is refused. The scheme
    // matches in any case while the host keeps its own, and outer blanks, a closing slash and the
    // brackets of an IPv6 address are dropped. Ports run from 1 to 65535.
    const Case cases[] = {
        {"ncid://192.168.1.5:3333", NcidAddress{"192.168.1.5", 3333}},
        {"ncid://desk", NcidAddress{"desk", 3333}},
        {"NCID://Desk.lan:4000/", NcidAddress{"Desk.lan", 4000}},
        {" ncid://10.0.0.2:1 ", NcidAddress{"10.0.0.2", 1}},
        {"ncid://[::1]:3333", NcidAddress{"::1", 3333}},
        {"ncid://[fe80::1]", NcidAddress{"fe80::1", 3333}},
        {"ncid://[zz]:1", std::nullopt},
        {"ncid://host:0", std::nullopt},
        {"ncid://host:65536", std::nullopt},
        {"ncid://host:12a", std::nullopt},
        {"ncid://host:", std::nullopt},
        {"ncid://", std::nullopt},
        {"ncid://a b", std::nullopt},
        {"ncid://user@host", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"COM3", std::nullopt},
        {"http://host:3333", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto parsed = parseNcidPortEntry(QString::fromUtf8(c.entry));
        // ASSERT leaves the test on a mismatch, so c.expected is read below only when it holds a
        // value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->host, c.expected->host);
            EXPECT_EQ(parsed->port, c.expected->port);
        }
    }
}

}  // namespace
