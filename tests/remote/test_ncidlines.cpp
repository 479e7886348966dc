// The NCID protocol's lines both ways, the line framing, and what a client
// makes of a server's lines.

#include <gtest/gtest.h>

#include "remote/ncidfeedreader.h"
#include "remote/ncidlines.h"
#include "tests/remote/remoteprinters.h"

using namespace lineko::remote;

namespace {

// Holds NCID text to exact bytes in both directions, then checks how bytes become lines and lines
// become calls. Going out, a CallEvent is written as a live or a log line; coming in,
// NcidLineFramer cuts the bytes, parseNcidLine sorts a line by its prefix or code, and ncidCall or
// ncidRingCount takes out the content. NcidFeedReader adds memory across lines, so the order in
// which it gets them matters. kAt is the shared default time; its 9 seconds show where a format
// drops them, since call lines carry hours and minutes alone.
const QDateTime kAt(QDate(2024, 6, 1), QTime(14, 5, 9));

// The defaults let a table row name just the fields it is about. fromFeed keeps its default here;
// live() below sets it.
CallEvent event(CallEvent::Type type, const QString& number = {}, const QString& name = {},
                CallEvent::Reason reason = CallEvent::Reason::None, int rings = 0,
                const QDateTime& at = kAt) {
    CallEvent e;
    e.type = type;
    e.number = number;
    e.name = name;
    e.reason = reason;
    e.rings = rings;
    e.time = at;
    return e;
}

using T = CallEvent::Type;
using R = CallEvent::Reason;

// The event's type picks the line: CallerId gives CID, Blocked gives HUP, and both Ring and Ended
// give CIDINFO, told apart by the ring count.
TEST(NcidLinesOut, EachEventMakesTheLineTheProtocolGives) {
    struct Case {
        const char* what;
        CallEvent event;
        QByteArray line;
    };
    // With no number, the reason chooses the word in its place. RING 0 means that the ringing
    // stopped, so a Ring without a count is written as 1, and Ended writes 0 even after 4 rings.
    // "*", CR and LF would end a field or the line, so each becomes one blank and a name cannot
    // add fields or a second line. Blanks at the ends go, and those inside are not merged:
    // "PEREZ\r\nCID:" keeps two.
    const Case cases[] = {
        {"a caller with a name", event(T::CallerId, "5550123", "JUAN PEREZ"),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*5550123*MESG*NONE*NAME*JUAN PEREZ*\r\n"},
        {"no number and no name", event(T::CallerId),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*\r\n"},
        {"a withheld number", event(T::CallerId, {}, {}, R::Private),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*PRIVATE*MESG*NONE*NAME*NO NAME*\r\n"},
        {"an unavailable number", event(T::CallerId, {}, "X", R::Unavailable),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*OUT-OF-AREA*MESG*NONE*NAME*X*\r\n"},
        {"a rejected call", event(T::Blocked, "8475550001", "VENTAS"),
         "HUP: *DATE*06012024*TIME*1405*LINE*-*NMBR*8475550001*MESG*NONE*NAME*VENTAS*\r\n"},
        {"the third ring", event(T::Ring, {}, {}, R::None, 3),
         "CIDINFO: *LINE*-*RING*3*TIME*14:05:09*\r\n"},
        {"a ring with no count is the first", event(T::Ring),
         "CIDINFO: *LINE*-*RING*1*TIME*14:05:09*\r\n"},
        {"the ringing stopped", event(T::Ended, "5550123", {}, R::None, 4),
         "CIDINFO: *LINE*-*RING*0*TIME*14:05:09*\r\n"},
        {"\"*\", CR and LF in the name become blanks",
         event(T::CallerId, "5550123", "JUAN*PEREZ\r\nCID: *NMBR*666*"),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*5550123*MESG*NONE*NAME*JUAN PEREZ  CID:  "
         "NMBR 666*\r\n"},
        {"\"*\" in the number, blanks at the ends", event(T::CallerId, "*31#555 ", "  ANA\t"),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*31#555*MESG*NONE*NAME*ANA*\r\n"},
        {"a name of 60 characters keeps 50",
         event(T::CallerId, "1", QString(45, u'A') + QStringLiteral("BCDEFGHIJKLMNOP")),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*1*MESG*NONE*NAME*" + QByteArray(45, 'A') +
             "BCDEF*\r\n"},
        {"a name of only control characters is none", event(T::CallerId, "1", "\r\n\x01"),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*1*MESG*NONE*NAME*NO NAME*\r\n"},
        {"letters beyond ASCII go as UTF-8", event(T::CallerId, "1", "MUÑOZ"),
         "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*1*MESG*NONE*NAME*MU\xC3\x91OZ*\r\n"},
        {"day before month would be wrong: mmddyyyy",
         event(T::CallerId, "1", "A", R::None, 0, QDateTime(QDate(2024, 12, 25), QTime(0, 7))),
         "CID: *DATE*12252024*TIME*0007*LINE*-*NMBR*1*MESG*NONE*NAME*A*\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ncidLiveLine(c.event), c.line);
    }
}

TEST(NcidLinesOut, TheStartupLinesAndTheLog) {
    // The leading codes are what parseNcidLine sorts by when such lines come from a server, so the
    // digits matter more than the words after them.
    EXPECT_EQ(ncidGreetingLine("1.0"), QByteArray("200 Server: Lineko 1.0\r\n"));
    EXPECT_EQ(ncidApiLine(), QByteArray("210 API: 1.5 Feature Set 1\r\n"));
    EXPECT_EQ(ncidLogStartLine(), QByteArray("254 Start of call log\r\n"));
    EXPECT_EQ(ncidLogEndLine(), QByteArray("250 End of call log\r\n"));
    EXPECT_EQ(ncidLogNotSentLine(), QByteArray("251 Call log not sent\r\n"));
    EXPECT_EQ(ncidLogEmptyLine(), QByteArray("252 Call log empty\r\n"));
    EXPECT_EQ(ncidStartupEndLine(), QByteArray("300 End of connection startup\r\n"));
    // The log form differs from the live one in its prefix alone, which lets a reader tell past
    // calls from a call that is ringing now.
    EXPECT_EQ(ncidLogLine(event(T::CallerId, "5550123", "ANA")),
              QByteArray("CIDLOG: *DATE*06012024*TIME*1405*LINE*-*NMBR*5550123*MESG*NONE*NAME*"
                         "ANA*\r\n"));
    EXPECT_EQ(ncidLogLine(event(T::Blocked, "1", {})),
              QByteArray("HUPLOG: *DATE*06012024*TIME*1405*LINE*-*NMBR*1*MESG*NONE*NAME*"
                         "NO NAME*\r\n"));
}

// The prefix must match exactly and stand at the start, so "+CID:", "Cid:" and "CID" without its
// colon are Unknown. After it the pairs may come in any order, with or without a blank after the
// colon, and a key that is not known, such as JJJJ, is passed over.
TEST(NcidLinesIn, CallLinesGiveTheCall) {
    struct Case {
        const char* line;
        NcidLine::Kind kind;
        // nullopt means that the line carries no call, which is not the same as a call with empty
        // fields: "CID: no pairs at all" still gives a CallEvent.
        std::optional<CallEvent> call;
    };
    // TIME has four digits, so a time that was read has zero seconds.
    const QDateTime june(QDate(2024, 6, 1), QTime(14, 5));
    // Words that stand for a missing number become an empty number plus a reason, but in the name
    // PRIVATE stays as text. A date is tried as mmddyyyy and then with the day first: 25122024 has
    // no month 25, so it is 25 December, while 13132024 fits neither. A bad date or time costs the
    // call its time and nothing else. Bytes that are not valid UTF-8 are read as Latin-1, so \xD1
    // gives the same "Ñ" as \xC3\x91.
    const Case cases[] = {
        {"CID: *DATE*06012024*TIME*1405*LINE*POTS*NMBR*5550123*MESG*NONE*NAME*JUAN PEREZ*",
         NcidLine::Kind::Cid, event(T::CallerId, "5550123", "JUAN PEREZ", R::None, 0, june)},
        {"CID: *NAME*ANA*JJJJ*new*NMBR*123*TIME*1405*DATE*06012024*", NcidLine::Kind::Cid,
         event(T::CallerId, "123", "ANA", R::None, 0, june)},
        {"CID:*DATE*06012024*TIME*1405*NMBR*123*NAME*ANA*", NcidLine::Kind::Cid,
         event(T::CallerId, "123", "ANA", R::None, 0, june)},
        {"CID: *DATE*06012024*TIME*1405*NMBR*NO-NUMBER*NAME*NO NAME*", NcidLine::Kind::Cid,
         event(T::CallerId, {}, {}, R::None, 0, june)},
        {"CID: *DATE*06012024*TIME*1405*NMBR*-*NAME*-*", NcidLine::Kind::Cid,
         event(T::CallerId, {}, {}, R::None, 0, june)},
        {"CID: *NMBR*PRIVATE*NAME*PRIVATE*", NcidLine::Kind::Cid,
         event(T::CallerId, {}, "PRIVATE", R::Private, 0, {})},
        {"CID: *NMBR*ANONYMOUS*", NcidLine::Kind::Cid,
         event(T::CallerId, {}, {}, R::Private, 0, {})},
        {"CID: *NMBR*OUT-OF-AREA*NAME*OUT-OF-AREA*", NcidLine::Kind::Cid,
         event(T::CallerId, {}, "OUT-OF-AREA", R::Unavailable, 0, {})},
        {"HUP: *DATE*06012024*TIME*1405*NMBR*8475550001*NAME*VENTAS*", NcidLine::Kind::Hup,
         event(T::Blocked, "8475550001", "VENTAS", R::None, 0, june)},
        {"CIDLOG: *DATE*25122024*TIME*0007*NMBR*1*NAME*A*", NcidLine::Kind::CidLog,
         event(T::CallerId, "1", "A", R::None, 0, QDateTime(QDate(2024, 12, 25), QTime(0, 7)))},
        {"HUPLOG: *DATE*13132024*TIME*0007*NMBR*1*", NcidLine::Kind::HupLog,
         event(T::Blocked, "1", {}, R::None, 0, {})},
        {"CID: *DATE*06012024*TIME*2561*NMBR*1*", NcidLine::Kind::Cid,
         event(T::CallerId, "1", {}, R::None, 0, {})},
        {"CID: *DATE*0601*TIME*1405*NMBR*1*", NcidLine::Kind::Cid,
         event(T::CallerId, "1", {}, R::None, 0, {})},
        {"CID: *NMBR*1*NAME*MU\xD1OZ*", NcidLine::Kind::Cid,
         event(T::CallerId, "1", "MUÑOZ", R::None, 0, {})},
        {"CID: *NMBR*1*NAME*MU\xC3\x91OZ*", NcidLine::Kind::Cid,
         event(T::CallerId, "1", "MUÑOZ", R::None, 0, {})},
        {"CID: *NMBR*1*NAME*\x01 ANA \x7F*", NcidLine::Kind::Cid,
         event(T::CallerId, "1", "ANA", R::None, 0, {})},
        {"CID: *NMBR*1*NAME*", NcidLine::Kind::Cid, event(T::CallerId, "1", {}, R::None, 0, {})},
        {"CID: no pairs at all", NcidLine::Kind::Cid, event(T::CallerId, {}, {}, R::None, 0, {})},
        {"+CID: *NMBR*1*", NcidLine::Kind::Unknown, std::nullopt},
        {"CIDINFO: *LINE*1*RING*4*TIME*16:20:05*", NcidLine::Kind::CidInfo, std::nullopt},
        {"MSG: hello ***DATE*06012024*TIME*1405*NAME*-*NMBR*-*LINE*-*MTYPE*IN*",
         NcidLine::Kind::Unknown, std::nullopt},
        {"OPT: hangup-1", NcidLine::Kind::Unknown, std::nullopt},
        {"Cid: *NMBR*1*", NcidLine::Kind::Unknown, std::nullopt},
        {"CID *NMBR*1*", NcidLine::Kind::Unknown, std::nullopt},
        {"", NcidLine::Kind::Unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const NcidLine parsed = parseNcidLine(QByteArray(c.line));
        EXPECT_EQ(parsed.kind, c.kind);
        const auto call = ncidCall(parsed);
        // Both sides must agree before the contents are compared, as c.call may be empty and must
        // not be dereferenced then.
        ASSERT_EQ(call.has_value(), c.call.has_value());
        if (call) {
            EXPECT_EQ(*call, *c.call);
        }
    }

    // A name of more than 50 characters is cut as one written here would be.
    const auto longName = ncidCall(parseNcidLine("CID: *NMBR*1*NAME*" + QByteArray(70, 'N') + "*"));
    ASSERT_TRUE(longName);
    EXPECT_EQ(longName->name, QString(50, u'N'));
}

TEST(NcidLinesIn, ServerLinesOfStartupAndRings) {
    struct Case {
        const char* line;
        NcidLine::Kind kind;
        // Empty both for lines of other kinds and for a 210 line without a version in the expected
        // place. It is text because as a number 1.14 would sort below 1.5.
        const char* api;
        // nullopt means no readable count. It has to stay apart from 0, which ends the ringing,
        // and from -1, which is passed on as it was read.
        std::optional<int> rings;
    };
    // A code counts as a whole word, so "2000" is not taken for 200, and 301 is not taken for its
    // neighbour 300. The wording after a code may vary, as the two 300 lines show.
    const Case cases[] = {
        {"200 Server: ncidd (NCID) 1.6", NcidLine::Kind::Server, "", std::nullopt},
        {"210 API 1.5 Feature Set 1 2 3 4", NcidLine::Kind::Api, "1.5", std::nullopt},
        {"210 API: 1.5 Feature Set 1", NcidLine::Kind::Api, "1.5", std::nullopt},
        {"210 API: 1.14 Feature Set 1 2 3 4 5", NcidLine::Kind::Api, "1.14", std::nullopt},
        {"210 something else", NcidLine::Kind::Api, "", std::nullopt},
        {"250 End of call log", NcidLine::Kind::LogEnd, "", std::nullopt},
        {"251 Call log not sent: /var/log/cidcall.log", NcidLine::Kind::LogNotSent, "",
         std::nullopt},
        {"252 Call log empty", NcidLine::Kind::LogEmpty, "", std::nullopt},
        {"253 No Call log", NcidLine::Kind::NoLog, "", std::nullopt},
        {"254 Start of call log", NcidLine::Kind::LogStart, "", std::nullopt},
        {"300 End of connection startup", NcidLine::Kind::StartupEnd, "", std::nullopt},
        {"300 End of server startup", NcidLine::Kind::StartupEnd, "", std::nullopt},
        {"2000 not a code", NcidLine::Kind::Unknown, "", std::nullopt},
        {"301 a code of another kind", NcidLine::Kind::Unknown, "", std::nullopt},
        {"CIDINFO: *LINE*1*RING*4*TIME*16:20:05*", NcidLine::Kind::CidInfo, "", 4},
        {"CIDINFO:*LINE*POTS*RING*0*TIME*16:20:05*", NcidLine::Kind::CidInfo, "", 0},
        {"CIDINFO: *LINE*VOIP*RING*-1*TIME*16:20:05*", NcidLine::Kind::CidInfo, "", -1},
        {"CIDINFO: *RING*x*", NcidLine::Kind::CidInfo, "", std::nullopt},
        {"CIDINFO: *LINE*1*", NcidLine::Kind::CidInfo, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const NcidLine parsed = parseNcidLine(QByteArray(c.line));
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.api, QString::fromLatin1(c.api));
        // Asked of each row, not just of the CIDINFO ones, to show that other kinds give no count.
        EXPECT_EQ(ncidRingCount(parsed), c.rings);
    }
}

// Ring and Ended are left out because their CIDINFO lines carry no call to read back.
TEST(NcidLinesIn, WhatIsWrittenReadsBack) {
    const CallEvent events[] = {
        event(T::CallerId, "5550123", "JUAN PEREZ"),    event(T::CallerId, {}, {}, R::Private),
        event(T::CallerId, {}, "ANA", R::Unavailable),  event(T::CallerId),
        event(T::Blocked, "8475550001", "MUÑOZ, S.A."), event(T::CallerId, "5550123", "A*B\r\nC"),
    };
    for (const CallEvent& e : events) {
        SCOPED_TRACE(testing::PrintToString(e));
        for (const QByteArray& written : {ncidLiveLine(e), ncidLogLine(e)}) {
            ASSERT_TRUE(written.endsWith("\r\n"));
            // The parser takes a line without its end, as the framer delivers it.
            const QByteArray body = written.chopped(2);
            // With the closing CRLF gone no other line end may remain, or the name "A*B\r\nC"
            // would reach a client as two lines.
            EXPECT_FALSE(body.contains('\r') || body.contains('\n'));
            const auto read = ncidCall(parseNcidLine(body));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->type, e.type);
            // Writing cleans and shortens the fields, so the result is compared with the cleaned
            // value: "A*B\r\nC" comes back as "A B  C".
            EXPECT_EQ(read->number, ncidFieldValue(e.number, kNcidMaxNumber));
            EXPECT_EQ(read->name, ncidFieldValue(e.name, kNcidMaxName));
            // The reason has no field of its own and survives through the word in the number's
            // place: Private is written as PRIVATE and read as Private again.
            EXPECT_EQ(read->reason, e.reason);
            // The seconds of kAt are lost on the way, so 14:05:09 returns as 14:05:00.
            EXPECT_EQ(read->time, QDateTime(kAt.date(), QTime(14, 5)));
        }
    }
}

// Unlike the CID prefix, the HELLO words are matched without regard to case and the blanks between
// them may be missing. The value is trimmed and handed on; for Blank and Other it stays empty, so
// the text of a request or message that is not handled is not kept.
TEST(NcidClientLines, HelloLinesAndTheRest) {
    struct Case {
        const char* line;
        NcidClientLine::Kind kind;
        const char* value;
    };
    const Case cases[] = {
        {"HELLO: IDENT: client ncid (NCID) 1.6", NcidClientLine::Kind::HelloIdent,
         "client ncid (NCID) 1.6"},
        {"HELLO: CMD: no_log", NcidClientLine::Kind::HelloCommand, "no_log"},
        {"hello:cmd:  no_log  ", NcidClientLine::Kind::HelloCommand, "no_log"},
        {"", NcidClientLine::Kind::Blank, ""},
        {"   \t", NcidClientLine::Kind::Blank, ""},
        {"HELLO: WHAT: x", NcidClientLine::Kind::Other, ""},
        {"REQ: YO", NcidClientLine::Kind::Other, ""},
        {"MSG: hi ###DATE*06012024*", NcidClientLine::Kind::Other, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const NcidClientLine parsed = parseNcidClientLine(QByteArray(c.line));
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.value, QString::fromLatin1(c.value));
    }
    // The client's own lines end in LF alone, where the server's lines above end in CRLF.
    EXPECT_EQ(ncidHelloIdentLine("1.0"), QByteArray("HELLO: IDENT: client Lineko 1.0\n"));
    EXPECT_EQ(ncidHelloNoLogLine(), QByteArray("HELLO: CMD: no_log\n"));
}

TEST(NcidLineFramer, CutsAtEveryLineEndHoweverTheBytesAreSplit) {
    struct Case {
        const char* what;
        // One element stands for one read from the connection, so the places where the list is cut
        // are part of the case.
        QList<QByteArray> pieces;
        QList<QByteArray> lines;
    };
    const QByteArray cid = "CID: *DATE*06012024*TIME*1405*NMBR*5550123*NAME*ANA*";
    QList<QByteArray> byByte;
    // One byte to a read is the hardest split: the CR and the LF arrive apart and must still make
    // a single line end.
    for (char c : cid + "\r\n") byByte.append(QByteArray(1, c));
    // A CR ends the line at once, without waiting for what follows, so the framer has to remember
    // it and swallow an LF that opens the next read. An LF after a complete CRLF is a blank line
    // of its own, and "c" is held back because nothing ends it. The 3000 and 3000 bytes pass the
    // limit of 4096 together; the rest up to the line end is skipped as well, so that no tail of
    // it passes for a line, and "ok" is read normally.
    const Case cases[] = {
        {"CRLF and LF", {"a\r\nb\n"}, {"a", "b"}},
        {"a CR alone ends a line; CRLF is one end; LF after it a blank line",
         {"a\rb\r\n\nc"},
         {"a", "b", ""}},
        {"CRLF split over two reads", {"a\r", "\nb\n"}, {"a", "b"}},
        {"a line byte by byte", byByte, {cid}},
        {"a line in two halves", {cid.left(20), cid.mid(20) + "\n"}, {cid}},
        {"nothing ends yet", {"no end"}, {}},
        {"a line of 4096 bytes is kept", {QByteArray(4096, 'x') + "\n"}, {QByteArray(4096, 'x')}},
        {"a longer one is dropped whole, over several reads",
         {QByteArray(3000, 'x'), QByteArray(3000, 'y'), "\nok\n"},
         {"ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new framer for each case, since an unfinished line or a remembered CR would leak into
        // the next one.
        NcidLineFramer framer;
        QList<QByteArray> lines;
        // feed() returns the lines that this piece completed, which may be none; the unfinished
        // rest waits inside the framer.
        for (const QByteArray& piece : c.pieces) lines += framer.feed(piece);
        EXPECT_EQ(lines, c.lines);
    }
}

// --- The client's reading of a server -------------------------------------

struct Fed {
    // The events of all lines in one batch, in the order they came.
    QList<CallEvent> events;
    // Set when at least one line of the batch reported it; which line it was is not kept.
    bool apiSeen = false, logEnded = false, startupEnded = false;
};

// Gives the lines to the reader one at a time, all with the same arrival time, and adds up the
// results. The reader belongs to the caller and keeps its state, so a second batch goes on where
// the first stopped.
Fed feed(NcidFeedReader& reader, const QList<QByteArray>& lines, const QDateTime& at) {
    Fed fed;
    for (const QByteArray& line : lines) {
        const auto r = reader.line(line, at);
        fed.events += r.events;
        fed.apiSeen |= r.apiSeen;
        fed.logEnded |= r.logEnded;
        fed.startupEnded |= r.startupEnded;
    }
    return fed;
}

// An event as the reader should make it, marked as coming from the feed. Its time is the arrival
// time and not the one in the line: the CID lines below say 1405, yet 14:05:09 is expected.
CallEvent live(T type, int rings, const QString& number = {}, const QString& name = {},
               R reason = R::None) {
    CallEvent e = event(type, number, name, reason, rings, kAt);
    e.fromFeed = true;
    return e;
}

// One reader gets the greeting, the log and the end of startup in three batches, so each flag can
// be checked at the step that should raise it.
TEST(NcidFeedReader, TheStartupLogIsHandedOverAndNeverRings) {
    NcidFeedReader reader;
    const Fed greeting =
        feed(reader, {"200 Server: ncidd (NCID) 1.6", "210 API 1.5 Feature Set 1"}, kAt);
    EXPECT_TRUE(greeting.apiSeen);
    EXPECT_EQ(reader.serverApi(), QStringLiteral("1.5"));

    const Fed log =
        feed(reader,
             {"254 Start of call log",
              "CIDLOG: *DATE*05312024*TIME*0900*LINE*-*NMBR*5550123*MESG*NONE*NAME*"
              "ANA*",
              "LOG: # a comment", "OPT: hangup-1",
              "HUPLOG: *DATE*05312024*TIME*0930*LINE*-*NMBR*8475550001*MESG*NONE*"
              "NAME*VENTAS*",
              "CIDLOG: *DATE*06012024*TIME*0800*NMBR*PRIVATE*NAME*NO NAME*", "250 End of call log"},
             kAt);
    EXPECT_TRUE(log.events.isEmpty()) << "the log is not replayed as calls";
    EXPECT_TRUE(log.logEnded);
    // Code 250 closes the log but not the startup; that takes the 300 line further down.
    EXPECT_FALSE(reader.startupComplete());
    const QList<CallEvent> calls = reader.takeLog();
    // Seven lines go in and three calls come out: the start and end codes and the LOG and OPT
    // lines add nothing.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].number, QStringLiteral("5550123"));
    // A logged call keeps the time written in its line, here the day before kAt, where a live one
    // takes the arrival time.
    EXPECT_EQ(calls[0].time, QDateTime(QDate(2024, 5, 31), QTime(9, 0)));
    EXPECT_EQ(calls[1].type, T::Blocked);
    EXPECT_EQ(calls[2].reason, R::Private);
    for (const CallEvent& c : calls) EXPECT_TRUE(c.fromFeed);
    // takeLog() empties the reader's list, so the same calls cannot be handed over twice.
    EXPECT_TRUE(reader.takeLog().isEmpty());

    const Fed end = feed(reader, {"300 End of connection startup"}, kAt);
    EXPECT_TRUE(end.startupEnded);
    EXPECT_TRUE(reader.startupComplete());
}

// A call has no id in the protocol, so the reader decides from ring counts and caller lines
// whether a line belongs to the open call, repeats it or starts another.
TEST(NcidFeedReader, LiveLinesMakeTheCallsEvents) {
    struct Case {
        const char* what;
        QList<QByteArray> lines;
        QList<CallEvent> events;
    };
    // In the first case the second RING 2 is a repeat and gives nothing, and RING 0 gives Ended
    // with the last count, 2. A CID or HUP line with no call open makes its own Ring 1 first, so a
    // RING 1 that follows is already counted. A count that falls from 3 to 1, or a second caller
    // line, starts another call, and no Ended is made for the one before it.
    const Case cases[] = {
        {"rings, the caller, the end",
         {"CIDINFO: *LINE*1*RING*1*TIME*14:05:09*",
          "CID: *DATE*06012024*TIME*1405*LINE*1*NMBR*5550123*MESG*NONE*NAME*ANA*",
          "CIDINFO: *LINE*1*RING*2*TIME*14:05:15*", "CIDINFO: *LINE*1*RING*2*TIME*14:05:15*",
          "CIDINFO: *LINE*1*RING*0*TIME*14:05:30*"},
         {live(T::Ring, 1), live(T::CallerId, 1, "5550123", "ANA"), live(T::Ring, 2),
          live(T::Ended, 2)}},
        {"a CID line alone starts the call",
         {"CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*5550123*MESG*NONE*NAME*NO NAME*"},
         {live(T::Ring, 1), live(T::CallerId, 1, "5550123")}},
        {"CID before the first ring counts as that ring",
         {"CID: *NMBR*PRIVATE*", "CIDINFO: *RING*1*", "CIDINFO: *RING*2*"},
         {live(T::Ring, 1), live(T::CallerId, 1, {}, {}, R::Private), live(T::Ring, 2)}},
        {"a rejected call",
         {"HUP: *DATE*06012024*TIME*1405*NMBR*8475550001*NAME*VENTAS*", "CIDINFO: *RING*0*"},
         {live(T::Ring, 1), live(T::Blocked, 1, "8475550001", "VENTAS"), live(T::Ended, 1)}},
        {"the end of no call, a forwarding gateway's lines and unknown ones are nothing",
         {"CIDINFO: *RING*0*", "+CID: *NMBR*1*", "+CIDINFO: *RING*1*", "MSG: hi ***NAME*-*",
          "XYZ: *NMBR*1*", "CIDINFO: *LINE*1*"},
         {}},
        {"a count lower than the call's is another call",
         {"CIDINFO: *RING*3*", "CIDINFO: *RING*1*"},
         {live(T::Ring, 3), live(T::Ring, 1)}},
        {"a second caller in one call is another call",
         {"CID: *NMBR*1*", "CID: *NMBR*2*"},
         {live(T::Ring, 1), live(T::CallerId, 1, "1"), live(T::Ring, 1),
          live(T::CallerId, 1, "2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no call open; one left over would change what its first line
        // means.
        NcidFeedReader reader;
        const Fed fed = feed(reader, c.lines, kAt);
        EXPECT_EQ(fed.events, c.events);
    }
}

// Covers the two ways a call is dropped without its RING 0: by silence and by reset().
TEST(NcidFeedReader, ACallLongQuietIsOverAndResetForgetsIt) {
    NcidFeedReader reader;
    feed(reader, {"CIDINFO: *RING*1*"}, kAt);
    // The ring that ends it never came; the next call's first ring is a ring.
    const Fed later = feed(reader, {"CIDINFO: *RING*1*"}, kAt.addSecs(60));
    // Had the first call still been open, this RING 1 would be a repeat and give no event. After
    // 60 quiet seconds it counts as a new call.
    ASSERT_EQ(later.events.size(), 1);
    EXPECT_EQ(later.events[0].rings, 1);
    EXPECT_EQ(later.events[0].time, kAt.addSecs(60));
    // Nor does the end of a call that is over say anything.
    EXPECT_TRUE(feed(reader, {"CIDINFO: *RING*0*"}, kAt.addSecs(120)).events.isEmpty());

    // Leaves a call open at ring 2 and one call in the log, so that reset() has something of both
    // kinds to clear.
    feed(reader, {"CIDINFO: *RING*2*", "CIDLOG: *NMBR*1*"}, kAt);
    reader.reset();
    EXPECT_TRUE(reader.takeLog().isEmpty());
    // The time is kAt again, so silence cannot have ended the call; without the reset this line
    // would give an Ended.
    EXPECT_TRUE(feed(reader, {"CIDINFO: *RING*0*"}, kAt).events.isEmpty());
}

}  // namespace
