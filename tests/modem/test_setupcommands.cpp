// What goes out when the line is set up, the modem's results in words, and the
// limit on setting a forgetful modem up again.

#include <gtest/gtest.h>

#include <ostream>

#include "modem/setupcommands.h"
#include "modem/wordresults.h"

using namespace lineko;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (const char c : bytes) {
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (c < 0x20 || c == 0x7f)
            *os << "\\x" << std::hex << int(c) << std::dec;
        else
            *os << c;
    }
    *os << '"';
}
QT_END_NAMESPACE

namespace {

TEST(SetUpCommands, TheTwoFirstCommandsStayByteForByteThenCallerIdThenTheUsersLine) {
    struct Case {
        QString init;
        QList<QByteArray> expected;
    };
    const QList<QByteArray> base{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"};
    const Case cases[] = {
        {QString(), base},
        {QStringLiteral("   "), base},
        {QStringLiteral("AT"), base},
        {QStringLiteral("at "), base},
        {QStringLiteral("\r\n"), base},
        {QStringLiteral("AT+GCI=B4"), base + QList<QByteArray>{"AT+GCI=B4\r"}},
        {QStringLiteral("  AT!4886=02  "), base + QList<QByteArray>{"AT!4886=02\r"}},
        {QStringLiteral("at+gci=b4"), base + QList<QByteArray>{"at+gci=b4\r"}},
        {QStringLiteral("+GCI=B4"), base + QList<QByteArray>{"AT+GCI=B4\r"}},
        {QStringLiteral("&F E0 V0"), base + QList<QByteArray>{"AT&F E0 V0\r"}},
        // A line end inside cannot let a second command through.
        {QStringLiteral("AT+GCI=B4\rATDT5550123\r"),
         base + QList<QByteArray>{"AT+GCI=B4ATDT5550123\r"}},
        {QStringLiteral("AT+GCI=B4\nATH"), base + QList<QByteArray>{"AT+GCI=B4ATH\r"}},
        {QStringLiteral("AT\tX3\x1b"), base + QList<QByteArray>{"ATX3\r"}},
        {QStringLiteral("ATÑ+VCID=1"), base + QList<QByteArray>{"AT+VCID=1\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.init.toStdString());
        const QList<QByteArray> commands = setUpCommands(c.init);
        EXPECT_EQ(commands, c.expected);
        for (const QByteArray& command : commands) {
            EXPECT_EQ(command.count('\r'), 1);
            EXPECT_TRUE(command.endsWith('\r'));
        }
    }
}

TEST(SetUpCommands, AVeryLongUserLineIsCutBeforeItsOneCarriageReturn) {
    const auto command = userInitCommand(QStringLiteral("AT") + QString(400, QLatin1Char('X')));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->size(), 256);
    EXPECT_TRUE(command->startsWith("ATXXX"));
    EXPECT_EQ(command->indexOf('\r'), 255);
}

TEST(WordResults, TheFourTheLineActsOnReadAsTheirNumbers) {
    struct Case {
        const char* line;
        std::optional<int> numeric;
        bool result;
    };
    const Case cases[] = {
        {"RING", 2, true},
        {"\r\nRING\r\n", 2, true},
        {" RING ", 2, true},
        {"NO CARRIER", 3, true},
        {"\r\nNO CARRIER\r\n", 3, true},
        {"NO DIALTONE", 6, true},
        {"BUSY\r\n", 7, true},
        {"OK", std::nullopt, true},
        {"\r\nOK\r\n", std::nullopt, true},
        {"ERROR", std::nullopt, true},
        {"NO ANSWER", std::nullopt, true},
        {"CONNECT", std::nullopt, true},
        {"CONNECT 33600/ARQ", std::nullopt, true},
        {"CONNECT ", std::nullopt, true},
        {"CONNECTED", std::nullopt, false},
        {"ring", std::nullopt, false},
        {"RINGS", std::nullopt, false},
        {"RING RING", std::nullopt, false},
        {"NO  CARRIER", std::nullopt, false},
        {"BUSY OK", std::nullopt, false},
        // Echoed commands and caller reports are no results.
        {"ATV0", std::nullopt, false},
        {"AT #CID=2 S0=255", std::nullopt, false},
        {"NMBR = 5550123", std::nullopt, false},
        {"NAME = OK", std::nullopt, false},
        {"NAME = BUSY", std::nullopt, false},
        {"2", std::nullopt, false},
        {"0", std::nullopt, false},
        {"", std::nullopt, false},
        {"\r\n", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QString line = QString::fromLatin1(c.line);
        EXPECT_EQ(numericForWordResult(line), c.numeric);
        EXPECT_EQ(isVerboseResultCode(line), c.result);
    }
}

TEST(SetUpLimiter, SetsUpAgainAtMostOnceEveryTenSeconds) {
    struct Step {
        qint64 nowMs;
        bool allowed;
    };
    SetUpLimiter limiter;
    const Step steps[] = {
        {1000, true},                   // the first sign of a lost set-up acts at once
        {1001, false},                  // a burst of word results: once only
        {10999, false}, {11000, true},  // ten seconds later
        {15000, false}, {60000, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.nowMs);
        EXPECT_EQ(limiter.allow(s.nowMs), s.allowed);
    }

    // The set-up at start counts too.
    SetUpLimiter afterStart;
    afterStart.markSent(0);
    EXPECT_FALSE(afterStart.allow(9999));
    EXPECT_TRUE(afterStart.allow(10000));
    afterStart.reset();
    EXPECT_TRUE(afterStart.allow(10001));

    SetUpLimiter shortGap(500);
    EXPECT_TRUE(shortGap.allow(0));
    EXPECT_FALSE(shortGap.allow(499));
    EXPECT_TRUE(shortGap.allow(500));
}

}  // namespace
