// What goes out when the line is set up, the modem's results in words, and the
// limit on setting a forgetful modem up again.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "modem/setupcommands.h"
#include "modem/wordresults.h"

using namespace lineko;

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand where
// QByteArray does. These macros open Qt's namespace when Qt was built with one and are empty
// otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    // Control characters are written as escapes, since a raw carriage return would make the
    // terminal overwrite the start of a failure message.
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
    // init is the user's own line as typed in the settings; expected is the full list of commands,
    // one entry for each.
    struct Case {
        QString init;
        QList<QByteArray> expected;
    };
    // These three go out whatever the user's line holds. A line that is blank, or just "AT" in
    // either case, has nothing to add and gives no fourth command.
    const QList<QByteArray> base{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"};
    // The user's line is trimmed, gets "AT" in front if it has none, and otherwise keeps its case
    // and inner blanks. Control characters and letters outside ASCII are dropped, not replaced:
    // "ATÑ+VCID=1" becomes "AT+VCID=1".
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
        // A carriage return is what makes the modem run a command, so one at the end and none
        // before it means one entry is one command.
        for (const QByteArray& command : commands) {
            EXPECT_EQ(command.count('\r'), 1);
            EXPECT_TRUE(command.endsWith('\r'));
        }
    }
}

TEST(SetUpCommands, AVeryLongUserLineIsCutBeforeItsOneCarriageReturn) {
    // The input is 402 characters long. 255 of them are kept and the carriage return makes 256, so
    // the cut has to come before the return is added, or the command would never be ended.
    const auto command = userInitCommand(QStringLiteral("AT") + QString(400, QLatin1Char('X')));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->size(), 256);
    EXPECT_TRUE(command->startsWith("ATXXX"));
    EXPECT_EQ(command->indexOf('\r'), 255);
}

TEST(WordResults, TheFourTheLineActsOnReadAsTheirNumbers) {
    // The two answers are separate: result says that the line is a result in words, numeric gives
    // its number where the line acts on it. "OK" is a result without a number here.
    struct Case {
        const char* line;
        std::optional<int> numeric;
        bool result;
    };
    // The match is exact apart from white space at the ends: case, doubled blanks and extra words
    // make it fail. CONNECT is the exception, as a blank and more text may follow it, but
    // "CONNECTED" is no result.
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

TEST(SetUpLimiter, SaysHowLongASetUpWaitsForItsGap) {
    SetUpLimiter limiter;
    // Before the first markSent() there is no gap to keep, even though the clock reads less than
    // the gap itself.
    EXPECT_EQ(limiter.waitMs(5), 0);  // nothing sent yet
    limiter.markSent(1000);
    struct Case {
        qint64 nowMs;
        qint64 waitMs;
    };
    // With a set-up sent at 1000 and a gap of 10000 the next may go at 11000: at 6000 that leaves
    // 5000. Later times give 0, never a negative wait.
    const Case cases[] = {{1000, 10000}, {1001, 9999}, {6000, 5000},
                          {10999, 1},    {11000, 0},   {60000, 0}};
    for (const Case& c : cases) EXPECT_EQ(limiter.waitMs(c.nowMs), c.waitMs) << c.nowMs;
    // A new mark replaces the old one, so the full gap counts again from 60000.
    limiter.markSent(60000);
    EXPECT_EQ(limiter.waitMs(60000), 10000);

    SetUpLimiter shortGap(500);
    // Time 0 is a real send time and must not be taken for "nothing sent yet".
    shortGap.markSent(0);
    EXPECT_EQ(shortGap.waitMs(499), 1);
    EXPECT_EQ(shortGap.waitMs(500), 0);
}

// ------------------------------------------------------------ the set-up order

const QByteArray kOwnThree = "ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r";
// Goes out after the user's line has been answered or its wait is over. That line may be a reset,
// which undoes what the first three commands set, so they are repeated and S0 is set once more.
const QByteArray kClosing = "ATV0\rAT #CID=2 S0=255\rAT+VCID=1\rATS0=255\r";
// Tells the caller to stop its timer. An empty optional means something else: leave the timer as
// it is.
constexpr int kStop = SetUpSequence::kNoTimer;

// One thing that happens to the sequence, and what it must say then.
struct Event {
    // One kind for each call the sequence takes: begin(), resultCame(), timerRanOut() and
    // abandon(); play() makes the match.
    enum Kind { Begin, Line, Timer, Abandon };
    Kind kind;
    // The script's own clock in milliseconds. Nothing here waits in real time, and Abandon ignores
    // it.
    qint64 atMs;
    const char* line = "";  // for Line: what the modem sent, as one whole line
    QByteArray sends;       // the commands it writes, run together
    std::optional<int> timer;
};
Event begin(qint64 at, QByteArray sends, std::optional<int> timer) {
    return {Event::Begin, at, "", std::move(sends), timer};
}
// The defaults say that the line sends nothing and leaves the timer alone, as an answer in the
// middle of a set-up does.
Event line(qint64 at, const char* text, QByteArray sends = {}, std::optional<int> timer = {}) {
    return {Event::Line, at, text, std::move(sends), timer};
}
Event timer(qint64 at, QByteArray sends = {}, std::optional<int> timer = {}) {
    return {Event::Timer, at, "", std::move(sends), timer};
}
Event abandon(std::optional<int> timer) { return {Event::Abandon, 0, "", {}, timer}; }

struct Script {
    const char* name;
    QString init;
    std::vector<Event> events;
    // The defaults describe a sequence that has come to rest; a script that stops halfway must say
    // so.
    bool underWayAtEnd = false;
    bool heldBackAtEnd = false;
};

// Plays a script against a fresh sequence. A line's kind is read as the modem
// line reads it: a digit first is a numeric result, 2 a ring.
void play(const Script& script, qint64 gapMs = SetUpLimiter::kDefaultGapMs) {
    SCOPED_TRACE(script.name);
    // One sequence serves the whole script, so every event builds on the state the earlier ones
    // left.
    SetUpSequence sequence(gapMs);
    int n = 0;
    for (const Event& e : script.events) {
        SCOPED_TRACE(::testing::Message() << "event " << n++ << " at " << e.atMs << " "
                                          << ::testing::PrintToString(QByteArray(e.line)));
        SetUpSequence::Step step;
        switch (e.kind) {
            case Event::Begin:
                step = sequence.begin(e.atMs, script.init);
                break;
            case Event::Line: {
                const QString text = QString::fromLatin1(e.line);
                const bool numeric = text.front().isDigit();
                // Guards the script, not the sequence: text that is no result at all must not be
                // passed to resultCame(). Line events also need non-empty text, as front() is
                // called on it.
                ASSERT_TRUE(numeric || isVerboseResultCode(text));
                // A ring comes as "2" or as "RING", depending on whether the modem answers in
                // numbers or words. It is passed on separately because a ring answers no command.
                const bool ring = numeric ? text.front() == u'2' : numericForWordResult(text) == 2;
                // The third argument is true for a result in words. Outside a set-up that is the
                // sign of a modem that has lost its settings, since ATV0 asked for numbers.
                step = sequence.resultCame(e.atMs, script.init, !numeric, ring);
                break;
            }
            case Event::Timer:
                step = sequence.timerRanOut(e.atMs, script.init);
                break;
            case Event::Abandon:
                step = sequence.abandon();
                break;
        }
        // The commands are joined, so a script checks their bytes and order but not where one
        // entry ends and the next begins.
        EXPECT_EQ(step.commands.join(), e.sends);
        EXPECT_EQ(step.timerMs, e.timer);
    }
    EXPECT_EQ(sequence.underWay(), script.underWayAtEnd);
    EXPECT_EQ(sequence.heldBack(), script.heldBackAtEnd);
}

TEST(SetUpSequence, TheLinesOwnCommandsFollowTheAnswerToTheUsersLine) {
    // What a modem answers to the first set-up: echo aside, one result each.
    const auto answers = [](qint64 at, const char* usersAnswer) {
        // The first three answers change nothing. The fourth, to the user's line, completes the
        // count: the closing commands go out and a new wait of 1000 ms starts.
        return std::vector<Event>{line(at, "0"), line(at, "0"), line(at, "0"),
                                  line(at + 250, usersAnswer, kClosing, 1000)};
    };
    // Four answers for the four closing commands; the last one stops the timer and ends the
    // set-up.
    const auto closingAnswers = [](qint64 at) {
        return std::vector<Event>{line(at, "0"), line(at, "0"), line(at, "0"),
                                  line(at, "0", {}, kStop)};
    };
    const auto script = [&](const char* name, const char* init, const char* usersAnswer) {
        Script s{name, QString::fromLatin1(init), {}};
        // The answers run from 10 to 260, so the closing ones at 300 stay in order and well inside
        // the wait that began at 260.
        s.events.push_back(begin(0, kOwnThree + init + "\r", 1000));
        for (const Event& e : answers(10, usersAnswer)) s.events.push_back(e);
        for (const Event& e : closingAnswers(300)) s.events.push_back(e);
        return s;
    };
    // Answers are counted, rings left out. With ATZ four commands are out, so in the ring script
    // "2" at 5 and "RING" at 20 do not count and the result at 260 is the fourth. Where no timer
    // ran, the "0" at 5000 comes after the deadline of 1000: it ends the first wait, sends the
    // closing commands and is itself the first of their four answers, so three more finish.
    const Script scripts[] = {
        // A reset answers in words: they answer the set-up, and are no sign
        // that the modem lost its settings.
        script("reset", "ATZ", "OK"),
        script("factory settings", "AT&F", "OK"),
        script("results in words", "ATV1", "OK"),
        script("answers on the first ring", "ATS0=1", "0"),
        script("no echo", "ATE0", "0"),
        // A modem that refuses the user's line.
        script("refused", "AT+GCI=B4", "4"),
        {"no line of the user's: the line's own three, nothing after",
         QString(),
         {begin(0, kOwnThree, 1000), line(10, "0"), line(10, "0"), line(10, "0", {}, kStop)}},
        {"rings answer nothing",
         QStringLiteral("ATZ"),
         {begin(0, kOwnThree + "ATZ\r", 1000), line(5, "2"), line(10, "0"), line(10, "0"),
          line(10, "0"), line(20, "RING"), line(260, "OK", kClosing, 1000)},
         true},
        {"a modem that says nothing: each wait ends after a second",
         QStringLiteral("ATZ"),
         {begin(0, kOwnThree + "ATZ\r", 1000), timer(1000, kClosing, 1000), timer(2000)}},
        {"a timer that runs out early is asked for again",
         QStringLiteral("ATZ"),
         {begin(0, kOwnThree + "ATZ\r", 1000), timer(990, {}, 10), timer(1000, kClosing, 1000)},
         true},
        {"without the timer the next line after the wait ends it, and counts for what follows",
         QStringLiteral("ATZ"),
         {begin(0, kOwnThree + "ATZ\r", 1000), line(5000, "0", kClosing, 1000), line(5001, "0"),
          line(5001, "0"), line(5001, "0", {}, kStop)}},
        {"the answers after the user's come in words, as the reset left them",
         QStringLiteral("ATZ"),
         {begin(0, kOwnThree + "ATZ\r", 1000), line(10, "0"), line(10, "0"), line(10, "0"),
          line(260, "OK", kClosing, 1000), line(270, "OK"), line(270, "0"), line(270, "0"),
          line(270, "0", {}, kStop)}},
    };
    for (const Script& s : scripts) play(s);
}

TEST(SetUpSequence, AResetWithinTheGapIsHeldBackAndSentAsSoonAsTheGapAllows) {
    // A set-up sent at 0 and fully answered at 10. The gap then runs to 10000, which the waits
    // below are reckoned from.
    const std::vector<Event> startAndAnswers = {begin(0, kOwnThree, 1000), line(10, "0"),
                                                line(10, "0"), line(10, "0", {}, kStop)};
    const auto after = [&](std::vector<Event> more) {
        std::vector<Event> all = startAndAnswers;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // A word at 2000 asks for a timer of 10000 - 2000 = 8000, and further words meanwhile ask for
    // nothing new. The gap counts from the start of a set-up, not from its closing commands: those
    // go out at 1000, yet a word at 3000 still waits 7000. begin() is not held to the gap; at 4000
    // it sends at once and drops the set-up held back, so the timer at 10000 finds nothing to do.
    const Script scripts[] = {
        {"a power-cycled modem rings in words right after the start", QString(),
         after({line(2000, "RING", {}, 8000), line(6000, "RING"), line(6000, "NO CARRIER"),
                timer(10000, kOwnThree, 1000), line(10010, "0"), line(10010, "0"),
                line(10010, "0", {}, kStop)})},
        {"after the gap it goes at once", QString(), after({line(10000, "OK", kOwnThree, 1000)}),
         true},
        {"without the timer the next line after the gap sends it", QString(),
         after({line(3000, "OK", {}, 7000), line(12000, "0", kOwnThree, 1000)}), true},
        {"with the user's line the held-back set-up is the whole one",
         QStringLiteral("ATZ"),
         {begin(0, kOwnThree + "ATZ\r", 1000), timer(1000, kClosing, 1000), timer(2000),
          line(3000, "OK", {}, 7000), timer(10000, kOwnThree + "ATZ\r", 1000)},
         true},
        {"the modem back meanwhile: one set-up, nothing left held back", QString(),
         after({line(3000, "OK", {}, 7000), begin(4000, kOwnThree, 1000), line(4010, "0"),
                line(4010, "0"), line(4010, "0", {}, kStop), timer(10000)})},
        {"the modem gone meanwhile: nothing waits", QString(),
         after({line(3000, "BUSY", {}, 7000), abandon(kStop), timer(10000)})},
        {"numeric results outside a set-up are no sign", QString(),
         after({line(3000, "0"), line(3000, "3"), line(3000, "2")})},
    };
    for (const Script& s : scripts) play(s);
}

TEST(SetUpSequence, AModemThatKeepsAnsweringInWordsIsSetUpOnceEveryGapAtMost) {
    // It rings in words every 5 s, and answers every set-up in words; the timer
    // runs out when asked.
    SetUpSequence sequence;
    std::vector<qint64> setUps;
    std::optional<qint64> timerAt;
    // Plays the caller's part: notes the time of a set-up, keeps the timer and answers each
    // command in words 5 ms later. It is a std::function because the lambda has to call itself
    // with the step that an answer brings.
    std::function<void(qint64, const SetUpSequence::Step&)> take =
        [&](qint64 now, const SetUpSequence::Step& step) {
            // value(0) gives an empty array when the step has no commands, where at(0) would be
            // out of range. With no user's line there are no closing commands, so a leading ATV0
            // marks a new set-up.
            if (step.commands.value(0) == "ATV0\r") setUps.push_back(now);
            // The timer is set before the answers are played, because the last answer stops it;
            // the other way round the outer step would start it again.
            if (step.timerMs)
                timerAt = *step.timerMs == kStop ? std::nullopt
                                                 : std::optional<qint64>(now + *step.timerMs);
            for (qsizetype i = 0; i < step.commands.size(); ++i)
                take(now + 5, sequence.resultCame(now + 5, {}, true, false));
        };
    take(0, sequence.begin(0, {}));
    for (qint64 now = 0; now < 60000; now += 100) {
        if (timerAt && *timerAt <= now) {
            // Cleared before the call, since the step that comes back may ask for a new timer,
            // which a later reset would wipe out.
            timerAt.reset();
            take(now, sequence.timerRanOut(now, {}));
        }
        // Rings fall at 2500, 7500, 12500 and so on. The one at 2500 is held back for 7500 ms and
        // sends a set-up at 10000; the one at 12500 leads to 20000 in the same way.
        if (now % 5000 == 2500) take(now, sequence.resultCame(now, {}, true, true));
    }
    // The times are 0, 10000, 20000, 30000, 40000 and 50000; the next would be 60000, where the
    // loop has ended. More would mean that the modem's own answers in words set off further
    // set-ups.
    ASSERT_EQ(setUps.size(), 6u);  // at 0, then each gap
    for (size_t i = 1; i < setUps.size(); ++i) EXPECT_GE(setUps[i] - setUps[i - 1], 10000);
}

}  // namespace
