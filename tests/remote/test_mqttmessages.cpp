// What goes out over MQTT: topics, the call's JSON, the line's state.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "remote/growingpause.h"
#include "remote/mqttmessages.h"
#include "tests/support/qtprinters.h"

using namespace lineko::remote;

namespace {

// Turns settings and call events into what MQTT carries, checked on values built here, with no
// broker. A node id and a prefix are cleaned first and then joined into topics. A CallEvent
// becomes a JSON payload, a step from one LineState to the next, and a yes or no on publishing.
// The last test covers a pause counter that keeps its state between calls.
TEST(MqttTopics, IdAndPrefixCannotChangeWhatTheTopicsMean) {
    struct Case {
        const char* id;
        const char* host;
        const char* expected;
    };
    // An id that is not blank wins over the host, a blank one gives way to it, and with both empty
    // "lineko" stands in. Replacement goes by character, not by byte: "ó" is two bytes in UTF-8
    // but leaves one underscore.
    const Case ids[] = {
        {"desk1", "ignored", "desk1"},
        {"", "study-pc", "study-pc"},
        {"  ", "Study PC.local", "Study_PC_local"},
        {"a/b+c#d", "", "a_b_c_d"},
        {"salón", "", "sal_n"},
        {"", "", "lineko"},
    };
    for (const Case& c : ids) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(mqttNodeId(QString::fromUtf8(c.id), QString::fromUtf8(c.host)),
                  QString::fromUtf8(c.expected));
    }
    // Slashes stay here because a prefix may span levels. Levels that are empty or hold a wildcard
    // drop out and the rest are trimmed: "home/+/x" gives "home/x", while "#" leaves nothing and
    // falls back to "lineko".
    const std::pair<const char*, const char*> prefixes[] = {
        {"lineko", "lineko"},
        {"home/phone", "home/phone"},
        {"/home//phone/", "home/phone"},
        {"home/+/x", "home/x"},
        {"#", "lineko"},
        {"", "lineko"},
        {" casa / tel ", "casa/tel"},
    };
    for (const auto& [given, expected] : prefixes) {
        SCOPED_TRACE(given);
        EXPECT_EQ(mqttPrefix(QString::fromUtf8(given)), QString::fromUtf8(expected));
    }

    const MqttTopics t = mqttTopics(QStringLiteral("home/phone"), QStringLiteral("desk1"));
    EXPECT_EQ(t.status, QStringLiteral("home/phone/desk1/status"));
    EXPECT_EQ(t.state, QStringLiteral("home/phone/desk1/state"));
    EXPECT_EQ(t.call, QStringLiteral("home/phone/desk1/call"));
    EXPECT_EQ(t.eventConfig, QStringLiteral("homeassistant/event/desk1/call/config"));
    EXPECT_EQ(t.sensorConfig, QStringLiteral("homeassistant/sensor/desk1/state/config"));
}

TEST(MqttCallPayload, HoldsTheEventWithItsTimeAndOffset) {
    CallEvent e;
    e.type = CallEvent::Type::CallerId;
    e.number = QStringLiteral("5550123");
    e.name = QStringLiteral("MUÑOZ \"EL\" <b>");
    e.rings = 2;
    // The offset is -12600 seconds, so a negative half hour has to come out as "-03:30".
    e.time = QDateTime(QDate(2024, 1, 15), QTime(8, 0, 1), Qt::OffsetFromUTC, -(3 * 3600 + 1800));
    // Compared byte for byte, so the alphabetical key order, the missing spaces and the unescaped
    // "<b>" count too.
    EXPECT_EQ(mqttCallPayload(e),
              QByteArray(R"({"event_type":"callerid","name":"MUÑOZ \"EL\" <b>",)"
                         R"("number":"5550123","reason":null,"rings":2,)"
                         R"("time":"2024-01-15T08:00:01-03:30"})"));

    struct Case {
        CallEvent::Type type;
        CallEvent::Reason reason;
        const char* eventType;
        const char* reasonWord;  // null: JSON null
    };
    const Case cases[] = {
        {CallEvent::Type::Ring, CallEvent::Reason::None, "ring", nullptr},
        {CallEvent::Type::Blocked, CallEvent::Reason::Private, "blocked", "private"},
        {CallEvent::Type::Ended, CallEvent::Reason::Unavailable, "ended", "unavailable"},
    };
    for (const Case& c : cases) {
        CallEvent x;
        x.type = c.type;
        x.reason = c.reason;
        x.time = QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC);
        const QJsonObject json = QJsonDocument::fromJson(mqttCallPayload(x)).object();
        EXPECT_EQ(json["event_type"].toString(), QLatin1String(c.eventType));
        if (c.reasonWord)
            EXPECT_EQ(json["reason"].toString(), QLatin1String(c.reasonWord));
        else
            EXPECT_TRUE(json["reason"].isNull());
        // A missing key would read as undefined, for which isNull() is false, so this also proves
        // that the key is there.
        EXPECT_TRUE(json["number"].isNull());
        EXPECT_TRUE(json["name"].isNull());
        EXPECT_EQ(json["time"].toString(), QStringLiteral("2024-07-01T12:00:00+00:00"));
    }
    CallEvent untimed;
    EXPECT_TRUE(QJsonDocument::fromJson(mqttCallPayload(untimed)).object()["time"].isNull());
}

TEST(LineState, FollowsTheCall) {
    const auto after = [](LineState s, CallEvent::Type type) {
        CallEvent e;
        e.type = type;
        return lineStateAfter(s, e);
    };
    using T = CallEvent::Type;
    EXPECT_EQ(after(LineState::Idle, T::Ring), LineState::Ring);
    EXPECT_EQ(after(LineState::Ring, T::CallerId), LineState::CallerId);
    // A later ring must not take the state back once the caller is known.
    EXPECT_EQ(after(LineState::CallerId, T::Ring), LineState::CallerId);
    EXPECT_EQ(after(LineState::Idle, T::Blocked), LineState::CallerId);
    EXPECT_EQ(after(LineState::CallerId, T::Ended), LineState::Idle);
    EXPECT_EQ(mqttStateWord(LineState::Idle), QByteArray("idle"));
    EXPECT_EQ(mqttStateWord(LineState::Ring), QByteArray("ring"));
    EXPECT_EQ(mqttStateWord(LineState::CallerId), QByteArray("callerid"));

    CallEvent fed;
    fed.fromFeed = true;
    // An event from a feed needs the second argument to be true; a local one goes out without it.
    EXPECT_FALSE(mqttPublishes(fed, false));
    EXPECT_TRUE(mqttPublishes(fed, true));
    EXPECT_TRUE(mqttPublishes(CallEvent(), false));
}

}  // namespace

namespace {

TEST(GrowingPause, DoublesFromOneSecondToAMinuteAndStartsAgainOnceAnswered) {
    lineko::remote::GrowingPause pause;
    QList<int> pauses;
    // next() gives the current pause and then doubles it; after 32000 the double, 64000, is cut to
    // 60000.
    for (int i = 0; i < 9; ++i) pauses.append(pause.next());
    EXPECT_EQ(pauses, (QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    pause.reset();
    EXPECT_EQ(pause.next(), 1000);
    lineko::remote::GrowingPause odd(700, 2000);
    // Braces evaluate from left to right, so the three calls come in order; 2800 is cut to the
    // maximum of 2000.
    EXPECT_EQ((QList<int>{odd.next(), odd.next(), odd.next()}), (QList<int>{700, 1400, 2000}));
}

}  // namespace
