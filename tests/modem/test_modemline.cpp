/*
 * Runs the functions that work the modem line, from set-up through polling and dialling to hang-up
 * and close, against a fake serial port and a fake window. A test queues the bytes a modem would
 * send, calls the function and compares three things: the fields of TerminalData, the commands
 * written to the port and the ordered list of calls the window got. What a call has gathered stays
 * in TerminalData from one poll to the next, so the order of the chunks in a case is part of what
 * it checks. Tests about waits and gaps put a hand-moved clock into the data and call the timer
 * function themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "modem/modemline.h"
#include "tests/support/fakeline.h"
#include "tests/support/faketime.h"
#include "tests/support/qtprinters.h"
#include "tests/support/settingsrecords.h"

using namespace lineko;

namespace {

using Calls = std::vector<std::string>;

using lineko::testing::FakeLineView;
using lineko::testing::FakeSerialLine;
using Write = FakeSerialLine::Write;

// The data, settings, port and window that the line functions take, bundled. The tables build a
// new one for each case, so that no flag, log text or recorded call leaks from one case into the
// next.
struct LineFixture {
    TerminalData d;
    GlobalSettings glo;
    FakeSerialLine port;
    FakeLineView view;

    // The same handle goes into the data and into the fake port. Tests that poll or dial without
    // calling setUpLine first thus find an open line, and those that do call it get 3 unless they
    // change openResult.
    LineFixture() {
        d.PUERTO = 3;
        port.openResult = 3;
    }
    // Makes the chunk the next read and polls once. The result of pollLine is dropped, so a test
    // that needs it, or that uses a view of its own, queues and polls by hand.
    void poll(const QByteArray& chunk) {
        port.queue(chunk);
        pollLine(d, port, view);
    }
};

const std::string kBoxCannotOpen = "box:" + texts::kCannotOpen.toStdString();
const std::string kBoxCannotWrite = "box:" + texts::kCannotWrite.toStdString();
// A status text that none of the line functions writes. Finding it unchanged after a call proves
// that the status line was left alone, which an empty text could not show.
const QString kEarlier = QStringLiteral("Earlier");

// Refuses 0x00 to 0x1F and 0x7F to 0x9F, the two control ranges of Latin-1. Letters such as Ñ
// (0xD1) pass, and so does an empty text.
bool withoutControls(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)) return false;
    return true;
}

QString statusWithNumber(const QString& number) { return texts::kCallFromNumber + number; }

using lineko::testing::lineSettings;
using lineko::testing::typicalSettings;

// ---------------------------------------------------------------- line set-up

TEST(setUpLine, BuildsTheSettingsTextFromTheStoredSettings) {
    struct Case {
        const char* name;
        GlobalSettings glo;
        QString built;   // CONFIGPUERTO
        QString handed;  // what NewPort receives
    };
    // The speed is trimmed and the parity letter made lower case, while the port name goes in as
    // stored. The result is held to 20 characters: "Com1:115200,p,255,1,5" would be 21 and loses
    // its last one, whereas "Com1:115200,n,8,1,5" is 19 and stays whole.
    const Case cases[] = {
        {"common", lineSettings("Com1", "9600", "N", 8, "1"), "Com1:9600,n,8,1", "Com1:9600,n,8,1"},
        {"one and a half stop bits", lineSettings("Com2", "115200", "P", 7, "1,5"),
         "Com2:115200,p,7,1,5", "Com2:115200,p,7,1,5"},
        {"five data bits", lineSettings("Com9", "110", "E", 5, "2"), "Com9:110,e,5,2",
         "Com9:110,e,5,2"},
        {"speed with trailing blanks", lineSettings("Com1", "9600  ", "N", 8, "1"),
         "Com1:9600,n,8,1", "Com1:9600,n,8,1"},
        {"speed with a leading blank", lineSettings("Com1", " 9600", "I", 8, "1"),
         "Com1:9600,i,8,1", "Com1:9600,i,8,1"},
        {"mark parity", lineSettings("Com3", "2400", "M", 8, "2"), "Com3:2400,m,8,2",
         "Com3:2400,m,8,2"},
        {"port name as stored", lineSettings("Com", "9600", "N", 8, "1"), "Com:9600,n,8,1",
         "Com:9600,n,8,1"},
        {"longest from the lists", lineSettings("Com1", "115200", "N", 8, "1,5"),
         "Com1:115200,n,8,1,5", "Com1:115200,n,8,1,5"},
        {"cut to 20", lineSettings("Com1", "115200", "P", 255, "1,5"), "Com1:115200,p,255,1,",
         "Com1:115200,p,255,1,"},
        {"empty settings", GlobalSettings{}, ":,,0,", ":,,0,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(portSettingsText(c.glo), c.built);
        LineFixture l;
        // The text is checked again on its way through setUpLine, both as stored in CONFIGPUERTO
        // and as the port receives it, so a change made between building and opening would show.
        setUpLine(l.d, c.glo, l.port, l.view);
        EXPECT_EQ(l.d.CONFIGPUERTO, c.built);
        ASSERT_EQ(l.port.opened.size(), 1u);
        EXPECT_EQ(l.port.opened[0], c.handed);
    }
}

// Only a negative handle means failure, hence the run with 0. The fake port answers nothing here,
// and yet the three commands are expected at once: setUpLine writes them one after the other
// without waiting for results.
TEST(setUpLine, SendsTheTwoInitialisationCommandsFirstThenCallerIdForEveryFamily) {
    for (qint32 handle : {3, 0}) {  // 0 is a good handle too
        SCOPED_TRACE(handle);
        LineFixture l;
        l.port.openResult = handle;
        setUpLine(l.d, lineSettings("Com1", "9600", "N", 8, "1"), l.port, l.view);

        EXPECT_EQ(l.d.PUERTO, handle);
        // ATV0 has to lead, since it switches the modem to numeric results, the form in which
        // pollLine reads a result by its first digit.
        const QByteArray expected[] = {"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"};
        ASSERT_EQ(l.port.writes.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const Write& w = l.port.writes[i];
            EXPECT_EQ(w.handle, handle);
            EXPECT_EQ(w.bytes, expected[i]);
        }
        EXPECT_TRUE(l.d.COMANDO.isEmpty());
        EXPECT_TRUE(l.view.calls.empty());
    }
}

// The user's text is trimmed, given an AT if it has none and closed with one carriage return.
// Inner line ends are removed, so "S7=50\rATZ" goes out as the single line "ATS7=50ATZ\r". An
// empty text or a bare AT adds no write, and the list stays at three.
TEST(setUpLine, TheUsersOwnCommandGoesLast) {
    struct Case {
        const char* name;
        QString init;
        QList<QByteArray> sent;
    };
    const QList<QByteArray> base{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"};
    const Case cases[] = {
        {"none", QString(), base},
        {"country", QStringLiteral("AT+GCI=B4"), base + QList<QByteArray>{"AT+GCI=B4\r"}},
        {"without AT, blanks around", QStringLiteral("  !4886=02 "),
         base + QList<QByteArray>{"AT!4886=02\r"}},
        {"a line end cannot let a second command through", QStringLiteral("S7=50\rATZ"),
         base + QList<QByteArray>{"ATS7=50ATZ\r"}},
        {"only AT", QStringLiteral("AT"), base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        l.d.modemInit = c.init;
        setUpLine(l.d, lineSettings("Com1", "9600", "N", 8, "1"), l.port, l.view);
        EXPECT_EQ(l.port.written, c.sent);
        EXPECT_TRUE(l.d.COMANDO.isEmpty());
    }
}

// The negative handle is kept in PUERTO, where later reads and writes will meet it. COMANDO still
// holding "previo" shows that the function stops before it prepares a first command.
TEST(setUpLine, APortThatDoesNotOpenShowsOneBoxAndWritesNothing) {
    for (qint32 handle : {-1, -7}) {
        SCOPED_TRACE(handle);
        LineFixture l;
        l.port.openResult = handle;
        l.d.COMANDO = "previo";
        setUpLine(l.d, lineSettings("Com1", "9600", "N", 8, "1"), l.port, l.view);
        EXPECT_EQ(l.d.PUERTO, handle);
        EXPECT_EQ(l.view.calls, Calls{kBoxCannotOpen});
        EXPECT_TRUE(l.port.writes.empty());
        EXPECT_EQ(l.d.COMANDO, "previo");
    }
}

TEST(setUpLine, OnlyTheTwoFirstCommandsShowABoxWhenRefused) {
    struct Case {
        // What the port returns for the first three writes. A negative value is a refusal; 0 and 5
        // both count as accepted.
        qint32 first, second, third;
        Calls calls;
    };
    const Case cases[] = {
        {0, 0, 0, {}},
        {-1, 0, 0, {kBoxCannotWrite}},
        {5, -1, 0, {kBoxCannotWrite}},
        {-1, -1, 0, {kBoxCannotWrite, kBoxCannotWrite}},
        {0, 0, -1, {}},
        {-1, -1, -1, {kBoxCannotWrite, kBoxCannotWrite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << "," << c.second << "," << c.third);
        LineFixture l;
        l.d.modemInit = QStringLiteral("AT+GCI=B4");
        // The fourth result belongs to the user's command and is a refusal in every case. It shows
        // no box, and as the last write it is the one that ESCRITOS reports in the end.
        l.port.writeResults = {c.first, c.second, c.third, -1};
        setUpLine(l.d, lineSettings("Com1", "9600", "N", 8, "1"), l.port, l.view);
        EXPECT_EQ(l.view.calls, c.calls);
        // A refusal does not end the set-up: the remaining commands are still written, in the same
        // places. With refusals at -1, -1 and -1 there are four writes and two boxes.
        ASSERT_EQ(l.port.writes.size(), 4u);
        EXPECT_EQ(l.port.writes[1].bytes, QByteArray("AT #CID=2 S0=255\r"));
        EXPECT_EQ(l.port.writes[3].bytes, QByteArray("AT+GCI=B4\r"));
        EXPECT_EQ(l.d.ESCRITOS, -1);
        EXPECT_TRUE(l.d.COMANDO.isEmpty());
    }
}

TEST(setUpLine, AModemThatGoesAndComesBackIsSetUpAgainQuietly) {
    LineFixture l;
    l.d.modemInit = QStringLiteral("AT+GCI=B4");
    l.d.MENSAJE = kEarlier;
    modemGone(l.d, l.view);
    EXPECT_EQ(l.d.MENSAJE, QStringLiteral("Módem Desconectado..."));
    EXPECT_EQ(l.view.calls, Calls{"redisplay"});
    EXPECT_TRUE(l.port.writes.empty());

    // Back under another handle, and refusing every write: no box.
    l.port.writesFail = true;
    // The caller hands over the new handle, and it has to be in PUERTO before the commands go out,
    // since the first write already carries 8. The same refusals would bring two boxes in
    // setUpLine; here the window is just redisplayed.
    modemBack(l.d, 8, l.port, l.view);
    EXPECT_EQ(l.d.PUERTO, 8);
    ASSERT_EQ(l.port.writes.size(), 4u);
    EXPECT_EQ(l.port.writes[0].handle, 8);
    EXPECT_EQ(l.port.writes[0].bytes, QByteArray("ATV0\r"));
    EXPECT_EQ(l.port.writes[3].bytes, QByteArray("AT+GCI=B4\r"));
    EXPECT_EQ(l.d.MENSAJE, texts::kWaiting);
    EXPECT_EQ(l.view.calls, (Calls{"redisplay", "redisplay"}));
}

// ----------------------------------------------------------------------- poll

TEST(pollLine, AReadThatBringsNothingChangesNothing) {
    // Nothing ready on an open port, and a port that never opened.
    for (qint32 handle : {3, -1}) {
        SCOPED_TRACE(handle);
        LineFixture l;
        l.d.PUERTO = handle;
        l.d.MENSAJE = kEarlier;
        // The log and the leftover in LECTURA both hold something that would be noticed if it were
        // processed again: the "2\r" would ring.
        l.d.RESPUESTA = "0\r";
        // What an earlier read left in the buffer is not taken again.
        l.d.LECTURA = QByteArray("2\r");
        // Bytes are waiting, but behind a handle that never opened, so the read must bring none of
        // them.
        if (handle < 0) l.port.queue("7\r");
        EXPECT_FALSE(pollLine(l.d, l.port, l.view));

        // One read is made even with a negative handle; pollLine leaves it to the port to return
        // nothing. The capacity of 1024 is also what the log and overfill tests below count on.
        ASSERT_EQ(l.port.reads.size(), 1u);
        EXPECT_EQ(l.port.reads[0].handle, handle);
        EXPECT_EQ(l.port.reads[0].capacity, 1024);
        EXPECT_EQ(l.d.LEIDOS, 0);
        EXPECT_TRUE(l.view.calls.empty());
        EXPECT_EQ(l.d.MENSAJE, kEarlier);
        EXPECT_EQ(l.d.RESPUESTA, "0\r");
    }
}

// LEIDOS counts the five bytes as they were read, before trimming. After it nothing is left to log
// or classify, yet the window is redisplayed, unlike after an empty read.
TEST(pollLine, ABlankReadOnlyRedisplays) {
    LineFixture l;
    l.d.MENSAJE = kEarlier;
    l.d.RESPUESTA = "0\r";
    l.poll("     ");
    EXPECT_EQ(l.d.LEIDOS, 5);
    EXPECT_EQ(l.view.calls, Calls{"redisplay"});
    EXPECT_EQ(l.d.MENSAJE, kEarlier);
    EXPECT_EQ(l.d.RESPUESTA, "0\r");
}

TEST(pollLine, ClassifiesEachResultLineByItsFirstCharacter) {
    struct Case {
        const char* name;
        QByteArray chunk;
        // The value NUMERORECIBIDO has before the poll. It is compared again afterwards, as no
        // chunk in this table reports a number.
        quint8 received;
        QString status;
        Calls calls;
    };
    const QString busy = texts::kLineBusy;
    // A chunk is split at its line ends and each line is judged by its first character. "23"
    // therefore rings like "2", "2NMBR=5550123" is a ring and no report, and "OK 7" is neither.
    // With "7\r3\r" both results act in turn and the later status stands, but the window is
    // redisplayed once, after the whole chunk.
    const Case cases[] = {
        {"ring, no number yet", "2\r", 0, texts::kNumberNotSent, {"ring", "redisplay"}},
        {"only the first digit counts", "23\r", 0, texts::kNumberNotSent, {"ring", "redisplay"}},
        {"no carrier", "3\r", 0, texts::kNoConnection, {"select", "dial:on", "redisplay"}},
        {"no dial tone", "6\r", 0, texts::kNoDialTone, {"redisplay"}},
        {"busy", "7\r", 0, busy, {"redisplay"}},
        {"ok", "0\r", 0, kEarlier, {"redisplay"}},
        {"connect", "1\r", 0, kEarlier, {"redisplay"}},
        {"error", "4\r", 0, kEarlier, {"redisplay"}},
        {"no answer", "8\r", 0, kEarlier, {"redisplay"}},
        {"echoed command", "ATDT5550123     ;\r", 0, kEarlier, {"redisplay"}},
        {"report without number", "\r\nDATE = 1015\r\nTIME = 2038\r\n", 0, kEarlier, {"redisplay"}},
        {"blanks around the chunk", "  7\r  ", 0, busy, {"redisplay"}},
        {"line feed before the result", "\n7", 0, busy, {"redisplay"}},
        {"result behind the echo", "ATDT5550123     ;\r7\r", 0, busy, {"redisplay"}},
        {"results in order, last one stands",
         "7\r3\r",
         0,
         texts::kNoConnection,
         {"select", "dial:on", "redisplay"}},
        {"digit first means result, not report",
         "2NMBR=5550123\r",
         0,
         texts::kNumberNotSent,
         {"ring", "redisplay"}},
        {"a result code inside a line is no result", "OK 7\r", 0, kEarlier, {"redisplay"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        l.d.MENSAJE = kEarlier;
        l.d.NUMERORECIBIDO = c.received;
        l.poll(c.chunk);
        EXPECT_EQ(l.d.MENSAJE, c.status);
        EXPECT_EQ(l.view.calls, c.calls);
        EXPECT_EQ(l.d.NUMERORECIBIDO, c.received);
        EXPECT_TRUE(l.d.NUMEROENTRANTE.isEmpty());
    }
}

TEST(pollLine, CutsTheCallersNumberOutOfItsLine) {
    struct Case {
        const char* name;
        QByteArray chunk;
        QString number;
        // Where NMBR begins, counted from 1 within its own line and not within the chunk:
        // "\r\nNMBR" gives 1 and "+NMBR" gives 2. It is 0 when the number came under a CALLER
        // NUMBER label, where NMBR does not occur.
        qint32 position;
    };
    // The case with a NUL passes its length, 19, because a plain literal would end at that byte.
    // Its literal is also split, as "\0" followed directly by digits would be read as a longer
    // octal escape.
    const Case cases[] = {
        {"no blanks, line ends around", "\r\nNMBR=5550123\r\n", "5550123", 1},
        {"formatted", "\r\nNMBR = 8475550001\r\n", "8475550001", 1},
        {"no line end before it", "NMBR = 8475550001\r", "8475550001", 1},
        {"whole report with a name",
         "\r\nDATE = 1015\r\nTIME = 2038\r\nNMBR = 8475550001\r\nNAME = U.S.ROBOTICS\r\n",
         "8475550001", 1},
        {"name before the number", "\r\nNAME = PEREZ, JUAN\r\nNMBR = 5550123\r\n", "5550123", 1},
        {"colon", "NMBR:5550123\r", "5550123", 1},
        {"colon and blank", "NMBR: 5550123\r", "5550123", 1},
        {"no separator", "NMBR5550123\r", "5550123", 1},
        {"longer than 12", "\r\nNMBR = 123456789012345\r\n", "123456789012", 1},
        {"markup stays plain text", "NMBR = <b>x</b>\r", "<b>x</b>", 1},
        {"a P among digits is a number", "\r\nNMBR = 555P\r\n", "555P", 1},
        {"caller number label", "\r\nCALLER NUMBER: 5550123\r\n", "5550123", 0},
        {"caller's number label", "CALLER'S NUMBER: 8475550001\r", "8475550001", 0},
        {"control characters dropped",
         QByteArray("NMBR = 555\0"
                    "0123\t\x1b\x7f\r",
                    19),
         "5550123", 1},
        {"blanks inside kept", "NMBR = 555 0123\r", "555 0123", 1},
        {"not at the start of its line", "+NMBR: 5550123\r", "5550123", 2},
        {"Latin-1 letter", "NMBR = 555\xd1\r", QStringLiteral("555Ñ"), 1},
        {"first report of the chunk counts", "NMBR = 111\r\nNMBR = 222\r\n", "111", 1},
        {"an empty report is passed over", "NMBR =\r\nNMBR = 222\r\n", "222", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        l.d.MENSAJE = kEarlier;
        l.poll(c.chunk);
        EXPECT_EQ(l.d.NUMEROENTRANTE, c.number);
        EXPECT_EQ(l.d.MENSAJE, statusWithNumber(c.number));
        EXPECT_EQ(l.d.NUMERORECIBIDO, 1);
        EXPECT_EQ(l.d.POSICION, c.position);
        // A number brings one "hangup" call, made while the line is handled, and the redisplay
        // follows when the chunk is done.
        EXPECT_EQ(l.view.calls, (Calls{"hangup", "redisplay"}));
        EXPECT_TRUE(withoutControls(l.d.MENSAJE));
        EXPECT_TRUE(withoutControls(l.d.NUMEROENTRANTE));
    }
}

TEST(pollLine, ASeparatedNumberIsWhatTheOldCutGaveLessItsLineEnd) {
    LineFixture l;
    l.poll("\r\nNMBR=5550123\r\n");
    EXPECT_EQ(l.d.NUMEROENTRANTE, QStringLiteral("5550123"));
    EXPECT_EQ(l.d.MENSAJE, QStringLiteral("Llamada Entrante del Número: 5550123"));
    // Blanks behind the number are no part of it, on the status line either.
    LineFixture blanks;
    blanks.poll("\r\nNMBR = 555 0123   \r\n");
    EXPECT_EQ(blanks.d.NUMEROENTRANTE, QStringLiteral("555 0123"));
    EXPECT_EQ(blanks.d.MENSAJE, QStringLiteral("Llamada Entrante del Número: 555 0123"));
}

// Once control characters and blanks are gone, nothing is left behind the label. Such a line has
// to count as no report: setting the flag would make the next ring keep quiet about a number that
// never came.
TEST(pollLine, AReportWithNothingBehindItIsNoNumber) {
    const QByteArray chunks[] = {"\r\nNMBR =\r\n", "NMBR\r", "NMBR = \x01\x02\r", "NMBR:    \r"};
    for (const QByteArray& chunk : chunks) {
        SCOPED_TRACE(::testing::PrintToString(chunk));
        LineFixture l;
        l.d.MENSAJE = kEarlier;
        l.poll(chunk);
        EXPECT_EQ(l.d.MENSAJE, kEarlier);
        EXPECT_EQ(l.d.NUMERORECIBIDO, 0);
        EXPECT_TRUE(l.d.NUMEROENTRANTE.isEmpty());
        EXPECT_EQ(l.view.calls, Calls{"redisplay"});
    }
}

// The exchange's message in hex, as "#CID=2" or "+VCID=2" hands it over: the
// checksum makes the sum of all bytes 0 modulo 256.
QByteArray hexMessage(QByteArray message) {
    int sum = 0;
    for (char c : message) sum += quint8(c);
    // For a sum of 300 the remainder is 44 and the added byte 212, which makes 512, a multiple of
    // 256. The outer remainder is for sums that are already a multiple: 256 - 0 would not fit a
    // byte and becomes 0.
    message.append(char((256 - sum % 256) % 256));
    return message.toHex().toUpper();
}
QByteArray sdmf(const QByteArray& number) {
    // The length byte covers the eight characters of date and time plus the number, so "P" gives 9
    // and "8475550001" gives 18. It leaves out the type, itself and the checksum.
    return hexMessage(QByteArray("\x04") + char(8 + number.size()) + "10152038" + number);
}
QByteArray mdmf(const QByteArray& params) {
    // The length byte is the size of the joined parameters, their own type and length bytes
    // included. A date, "5550123" and "JUAN PEREZ" make 10 + 9 + 12 = 31.
    return hexMessage(QByteArray("\x80") + char(params.size()) + params);
}
QByteArray param(char type, const QByteArray& value) {
    // A type byte, a length byte and the value, so two bytes more than the value itself. The
    // length counts the value alone.
    return QByteArray(1, type) + char(value.size()) + value;
}

TEST(pollLine, EveryReportShapeGivesItsStatusText) {
    struct Case {
        const char* name;
        QByteArray chunk;
        QString status;  // empty: the line stays as it was
        QString number;  // NUMEROENTRANTE, trimmed
        CallerField callerNumber;
        CallerField callerName;
    };
    const CallerField notSent = CallerField::missing(CallerAbsence::NotSent);
    const CallerField withheld = CallerField::missing(CallerAbsence::Private);
    const CallerField unavailable = CallerField::missing(CallerAbsence::Unavailable);
    const QString n = texts::kCallFromNumber;
    const QByteArray good =
        mdmf(param(0x01, "10152038") + param(0x02, "5550123") + param(0x07, "JUAN PEREZ"));
    QByteArray badSum = good;
    // Changes the last hex digit to one that is sure to differ, whatever the checksum came to;
    // writing a fixed digit could leave a good message by chance.
    badSum[badSum.size() - 1] = badSum.back() == '0' ? '1' : '0';
    // A hex line has to bring the same fields and status as the text report with that content. The
    // cut message loses six hex digits, which are three bytes: the checksum and the end of the
    // name. Its length then no longer fits, and even the number in front of the cut is not used.
    const Case cases[] = {
        {"withheld", "\r\nNMBR = P\r\n", texts::kNumberPrivate, "", withheld, notSent},
        {"unavailable", "\r\nNMBR = O\r\n", texts::kNumberUnavailable, "", unavailable, notSent},
        {"reason line", "\r\nREASON FOR NO CALLER NUMBER: P\r\n", texts::kNumberPrivate, "",
         withheld, notSent},
        {"reason of another letter says nothing", "REASON FOR NO CALLER NUMBER: X\r", "", "",
         notSent, notSent},
        {"name kept, not shown", "\r\nNMBR = 5550123\r\nNAME = JUAN PEREZ\r\n", n + "5550123",
         "5550123", CallerField::of("5550123"), CallerField::of("JUAN PEREZ")},
        {"withheld name", "NMBR = 5550123\rNAME = P\r", n + "5550123", "5550123",
         CallerField::of("5550123"), withheld},
        {"name alone is no number", "\r\nNAME = JUAN PEREZ\r\n", "", "", notSent,
         CallerField::of("JUAN PEREZ")},
        {"hex MDMF", "\r\n" + good + "\r\n", n + "5550123", "5550123", CallerField::of("5550123"),
         CallerField::of("JUAN PEREZ")},
        {"hex MDMF, no line end before it", good + "\r", n + "5550123", "5550123",
         CallerField::of("5550123"), CallerField::of("JUAN PEREZ")},
        {"hex MDMF with reasons", mdmf(param(0x04, "P") + param(0x08, "O")) + "\r",
         texts::kNumberPrivate, "", withheld, unavailable},
        {"hex SDMF", sdmf("8475550001") + "\r", n + "8475550001", "8475550001",
         CallerField::of("8475550001"), notSent},
        {"hex SDMF withheld", sdmf("P") + "\r", texts::kNumberPrivate, "", withheld, notSent},
        {"wrong checksum is nothing", badSum + "\r", "", "", notSent, notSent},
        {"cut message is nothing", good.left(good.size() - 6) + "\r", "", "", notSent, notSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        l.d.MENSAJE = kEarlier;
        l.poll(c.chunk);
        // An empty status in the table means that nothing was said about the number: the old text,
        // a flag of 0 and a lone redisplay are expected together. A name may still have been
        // gathered, as in the case with a name alone.
        const bool reported = !c.status.isEmpty();
        EXPECT_EQ(l.d.MENSAJE, reported ? c.status : kEarlier);
        EXPECT_EQ(l.d.NUMEROENTRANTE, c.number);
        EXPECT_EQ(l.d.NUMERORECIBIDO, reported ? 1 : 0);
        EXPECT_EQ(l.d.caller.number, c.callerNumber);
        EXPECT_EQ(l.d.caller.name, c.callerName);
        EXPECT_EQ(l.view.calls, reported ? (Calls{"hangup", "redisplay"}) : Calls{"redisplay"});
    }
}

// The ring after the report must not replace "private" or "not available" with "no number sent",
// so NUMERORECIBIDO has to be set by a reason as it is by digits.
TEST(pollLine, AWithheldNumberCountsAsAReportForTheRings) {
    for (const QByteArray& report : {QByteArray("NMBR = P\r"), QByteArray("NMBR = O\r")}) {
        LineFixture l;
        l.poll("2\r");
        EXPECT_EQ(l.d.MENSAJE, texts::kNumberNotSent);
        l.poll(report);
        const QString shown = l.d.MENSAJE;
        l.poll("2\r");
        EXPECT_EQ(l.d.MENSAJE, shown);
        EXPECT_NE(l.d.MENSAJE, texts::kNumberNotSent);
        // Hanging up resets what the window shows but leaves the gathered caller in place. The
        // next ring goes by the reset flag and says again that no number was sent, although
        // caller.numberReported is still true.
        hangUp(l.d, l.port, l.view);
        EXPECT_TRUE(l.d.caller.numberReported) << "the call keeps its caller";
        l.poll("2\r");
        EXPECT_EQ(l.d.MENSAJE, texts::kNumberNotSent);
    }
}

// A clock the test moves by hand.
using ManualClock = lineko::testing::FakeTime;

// A result in words means that the modem no longer has the ATV0 setting, so after acting on the
// word pollLine writes the set-up commands again. The word has to be the whole line, in capitals;
// CONNECT may carry a speed behind it.
TEST(pollLine, WordResultsActAsTheirNumbersAndSetTheModemUpAgain) {
    const QByteArray setUp = "ATV0\rAT #CID=2 S0=255\rAT+VCID=1\r";
    struct Case {
        const char* name;
        QByteArray chunk;
        QString status;
        Calls calls;
        bool setsUp;
    };
    const Case cases[] = {
        {"ring", "\r\nRING\r\n", texts::kNumberNotSent, {"ring", "redisplay"}, true},
        {"ring without line ends", "RING", texts::kNumberNotSent, {"ring", "redisplay"}, true},
        {"busy", "\r\nBUSY\r\n", texts::kLineBusy, {"redisplay"}, true},
        {"no dial tone", "\r\nNO DIALTONE\r\n", texts::kNoDialTone, {"redisplay"}, true},
        {"no carrier",
         "\r\nNO CARRIER\r\n",
         texts::kNoConnection,
         {"select", "dial:on", "redisplay"},
         true},
        {"ok", "\r\nOK\r\n", kEarlier, {"redisplay"}, true},
        {"error", "\r\nERROR\r\n", kEarlier, {"redisplay"}, true},
        {"connect with speed", "\r\nCONNECT 33600\r\n", kEarlier, {"redisplay"}, true},
        {"no answer", "NO ANSWER\r", kEarlier, {"redisplay"}, true},
        {"echoed command is no result", "ATV0\r", kEarlier, {"redisplay"}, false},
        {"words inside a line are no result", "RING RING\r", kEarlier, {"redisplay"}, false},
        {"lower case is no result", "ring\r", kEarlier, {"redisplay"}, false},
        {"numeric results set nothing up", "0\r4\r", kEarlier, {"redisplay"}, false},
        {"a report is no result", "\r\nDATE = 1015\r\n", kEarlier, {"redisplay"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        LineFixture l;
        l.d.clock = &clock;
        setUpLine(l.d, l.glo, l.port, l.view);
        // Forgets the commands of the first set-up, so that whatever is compared below was written
        // because of the polled chunk.
        l.port.written.clear();
        // Ten seconds have to lie between two set-ups. Without this step the repeat would be held
        // back and the cases that expect it would find nothing written.
        clock.steady += 10000;  // the gap after the set-up at start has passed
        l.d.MENSAJE = kEarlier;
        l.poll(c.chunk);
        EXPECT_EQ(l.d.MENSAJE, c.status);
        EXPECT_EQ(l.view.calls, c.calls);
        EXPECT_EQ(l.port.written.join(), c.setsUp ? setUp : QByteArray());
        EXPECT_TRUE(l.d.COMANDO.isEmpty());
    }
}

// What a modem answers to the first set-up with "ATZ" as the user's line: the
// echo and the three results, then, once it has restarted, OK in words.
const QByteArray kAnswersBeforeTheReset = "ATV0\r0\rAT #CID=2 S0=255\r0\rAT+VCID=1\r0\rATZ\r";
// What is written after the user's line has been answered: the line's own three commands once
// more, since an ATZ undoes them, and then ATS0=255 as a command by itself.
const QList<QByteArray> kClosing{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r", "ATS0=255\r"};

// Follows a set-up with a user's command through both of its rounds, first with a modem that
// answers and then with a silent one. The fake window just records the timers it is asked for, so
// the test moves the clock and calls setUpTimerRanOut itself.
TEST(setUpLine, TheLinesOwnCommandsGoAgainOnceTheUsersLineIsAnswered) {
    const QList<QByteArray> first{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r", "ATZ\r"};
    ManualClock clock;
    LineFixture l;
    l.d.clock = &clock;
    l.d.modemInit = QStringLiteral("ATZ");
    l.d.MENSAJE = kEarlier;
    setUpLine(l.d, l.glo, l.port, l.view);
    EXPECT_EQ(l.port.written, first);
    EXPECT_EQ(l.view.setUpTimers, std::vector<int>{1000});

    // Nothing more before the user's line is answered; its OK in words, though
    // no numeric result, is no sign of a modem that lost its settings.
    l.poll(kAnswersBeforeTheReset);
    EXPECT_EQ(l.port.written, first);
    clock.steady += 250;
    l.poll("\r\nOK\r\n");
    EXPECT_EQ(l.port.written, first + kClosing);
    // The closing round asks for a second of its own, counted from its writing and not from the
    // start of the set-up.
    EXPECT_EQ(l.view.setUpTimers, (std::vector<int>{1000, 1000}));
    l.poll("ATV0\r0\rAT #CID=2 S0=255\r0\rAT+VCID=1\r0\rATS0=255\r0\r");
    // The fourth result completes the round, which cancels the timer. If an echo were counted as
    // an answer, the round would end before the modem had dealt with its commands.
    EXPECT_EQ(l.view.setUpTimers, (std::vector<int>{1000, 1000, SetUpSequence::kNoTimer}));
    EXPECT_FALSE(l.d.setUp.underWay());
    // The OK in words came while the set-up was under way and was taken as the answer to ATZ. Had
    // it been read as a sign of lost settings, another set-up would be waiting here.
    EXPECT_FALSE(l.d.setUp.heldBack());
    EXPECT_EQ(l.port.written, first + kClosing);
    EXPECT_EQ(l.d.MENSAJE, kEarlier);
    EXPECT_TRUE(l.d.COMANDO.isEmpty());
    for (const std::string& call : l.view.calls) EXPECT_EQ(call, "redisplay");

    // A modem that says nothing: its second runs out, and the same follows.
    LineFixture quiet;
    quiet.d.clock = &clock;
    quiet.d.modemInit = QStringLiteral("ATZ");
    setUpLine(quiet.d, quiet.glo, quiet.port, quiet.view);
    clock.steady += 1000;
    // An unanswered wait ends in the same closing commands, so a modem that sends no results still
    // gets its full set-up, and no box is shown.
    setUpTimerRanOut(quiet.d, quiet.port, quiet.view);
    EXPECT_EQ(quiet.port.written, first + kClosing);
    EXPECT_TRUE(quiet.view.calls.empty());
}

// The ten seconds keep a modem that goes on answering in words from being set up again at each
// line. A repeat inside them is held back and not dropped, and it goes out when the timer ends.
TEST(pollLine, AResetWithinTenSecondsOfTheSetUpIsSetUpAgainOnceTheyHavePassed) {
    const QList<QByteArray> setUp{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"};
    ManualClock clock;
    LineFixture l;
    l.d.clock = &clock;
    setUpLine(l.d, l.glo, l.port, l.view);
    l.poll("ATV0\r0\rAT #CID=2 S0=255\r0\rAT+VCID=1\r0\r");
    l.port.written.clear();

    // Power-cycled two seconds after the start: it rings in words.
    clock.steady += 2000;
    l.poll("\r\nRING\r\n");
    // The ring itself is acted on at once; just the set-up has to wait.
    EXPECT_EQ(l.d.MENSAJE, texts::kNumberNotSent);
    EXPECT_TRUE(l.port.written.isEmpty());
    EXPECT_TRUE(l.d.setUp.heldBack());
    // Ten seconds less the two that have passed since the set-up was written.
    EXPECT_EQ(l.view.setUpTimers.back(), 8000);
    clock.steady += 5000;
    // Seven seconds after the set-up, a second sign of lost settings finds one repeat already held
    // back and must neither write nor shift the wait: three more seconds bring the clock to
    // exactly ten.
    l.poll("\r\nRING\r\n");
    EXPECT_TRUE(l.port.written.isEmpty());

    clock.steady += 3000;
    setUpTimerRanOut(l.d, l.port, l.view);
    EXPECT_EQ(l.port.written, setUp);
    EXPECT_FALSE(l.d.setUp.heldBack());
    // No box for any of them, though none was answered.
    for (const std::string& call : l.view.calls)
        EXPECT_EQ(call.rfind("box:", 0), std::string::npos);
}

TEST(setUpLine, AModemGoneStopsTheSetUpsWaitAndOneBackStartsItAfresh) {
    ManualClock clock;
    LineFixture l;
    l.d.clock = &clock;
    l.d.modemInit = QStringLiteral("ATZ");
    setUpLine(l.d, l.glo, l.port, l.view);
    modemGone(l.d, l.view);
    // The pending second has to be cancelled with the modem; its end would otherwise write the
    // closing commands to a handle that is gone.
    EXPECT_EQ(l.view.setUpTimers.back(), SetUpSequence::kNoTimer);
    EXPECT_FALSE(l.d.setUp.underWay());
    l.port.written.clear();
    // Just 300 ms after the last set-up, and still modemBack writes at once: the ten seconds apply
    // to words from a modem that stayed, not to one that has been connected anew.
    clock.steady += 300;
    modemBack(l.d, 9, l.port, l.view);
    EXPECT_EQ(l.port.written,
              (QList<QByteArray>{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r", "ATZ\r"}));
    EXPECT_EQ(l.view.setUpTimers.back(), 1000);
    l.poll(kAnswersBeforeTheReset + "\r\nOK\r\n");
    // The first four writes belong to the round checked above. The closing four show that the
    // sequence started over completely and did not pick up where the lost modem had left it.
    EXPECT_EQ(l.port.written.mid(4), kClosing);
    EXPECT_EQ(l.port.writes.back().handle, 9);
}

// Records, beside the window's calls, what those who follow the calls are told.
struct HookView : FakeLineView {
    std::vector<std::string> hooks;
    void ringHeard() override { hooks.push_back("ring"); }
    // Writes the caller as "caller:number/name", followed by "?" while no number was reported and
    // by "P" when it was withheld. "caller:/JUANP" is thus the name JUAN with a private number,
    // and "caller:/ANA?" a name with no word yet about the number.
    void callerReported(const CallerData& c) override {
        hooks.push_back("caller:" + c.number.text.toStdString() + "/" + c.name.text.toStdString() +
                        (c.numberReported ? "" : "?") +
                        (c.number.absence == CallerAbsence::Private ? "P" : ""));
    }
};

TEST(pollLine, TellsWhoFollowsTheCallsOfRingsAndReports) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<std::string> hooks;
    };
    // Both notices are gathered over a read and given at most once for it. A name and a number in
    // one chunk arrive as one complete caller, and two rings in one chunk as one ring.
    const Case cases[] = {
        {"ring, report, ring",
         {"2\r", "\r\nNMBR = 5550123\r\nNAME = JUAN\r\n", "2\r"},
         {"ring", "caller:5550123/JUAN", "ring"}},
        {"name before number, once per read",
         {"NAME = JUAN\rNMBR = 5550123\r"},
         {"caller:5550123/JUAN"}},
        {"rings in one read count once", {"2\r2\r", "RING\r"}, {"ring", "ring"}},
        {"withheld", {"NMBR = P\r"}, {"caller:/P"}},
        {"name alone", {"NAME = JUAN\r"}, {"caller:/JUAN?"}},
        {"results and noise say nothing", {"0\r3\rATH\r", "\r\nDATE = 1015\r\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        HookView view;
        for (const QByteArray& chunk : c.chunks) {
            l.port.queue(chunk);
            pollLine(l.d, l.port, view);
        }
        EXPECT_EQ(view.hooks, c.hooks);
    }
}

// What the screening of calls is told: the call's number (or the reason for
// none) once a call, as soon as the read that completes it has been acted on.
struct NumberView : FakeLineView {
    std::vector<std::string> numbers;
    void callerNumberCame(const CallerData& c) override {
        // Any reason other than Private is recorded as "O", so a NotSent would look the same here
        // as a number that is unavailable.
        numbers.push_back(c.number.isPresent()                         ? c.number.text.toStdString()
                          : c.number.absence == CallerAbsence::Private ? "P"
                                                                       : "O");
    }
};

TEST(pollLine, TheCallsNumberIsToldOnceACallWhicheverReadBringsIt) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;  // empty: the hang-up button is pressed
        std::vector<std::string> numbers;
    };
    // The number is told by the read that completes it, whether a name came earlier or not.
    // Hanging up clears the shown number but does not begin a new call, so the 222 behind it is
    // still the second number of the old one and is not told.
    const Case cases[] = {
        {"name first, number a read later, a second number ignored",
         {"2\r", "\r\nNAME = JUAN\r\n", "NMBR = 5550123\r\n", "NMBR = 5550199\r\n"},
         {"5550123"}},
        {"withheld and unavailable are numbers' reasons", {"NMBR = P\r"}, {"P"}},
        {"unavailable", {"2\r", "NMBR=O\r"}, {"O"}},
        {"a hang-up shows the number again but it is the same call",
         {"NMBR = 111\r", {}, "NMBR = 222\r"},
         {"111"}},
        {"a name alone says nothing of the number", {"NAME = JUAN\r"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        NumberView view;
        for (const QByteArray& chunk : c.chunks) {
            if (chunk.isEmpty()) {
                hangUp(l.d, l.port, view);
                continue;
            }
            l.port.queue(chunk);
            pollLine(l.d, l.port, view);
        }
        EXPECT_EQ(view.numbers, c.numbers);
    }
}

// The lines someone else's commands bring (the screening's hang-up) are theirs:
// a NO CARRIER taken moves no focus and gives no dial button, while a ring and a
// report among them are acted on as ever; words taken meanwhile have the modem
// set up again once the line is handed back, and only then.
TEST(pollLine, LinesTakenByAnotherAreNotActedOnAndWordsAmongThemSetTheModemUpAfter) {
    LineFixture l;
    std::vector<std::string> taken;
    // Offered each line before it is acted on; returning true keeps it from the window. The lambda
    // refers to the local list, so it may not be called after this test has ended.
    l.d.lineTaker = [&](QStringView line) {
        const bool ours = line == u"ATH1" || line == u"0" || line == u"3" || line == u"OK";
        if (ours) taken.push_back(line.toString().toStdString());
        return ours;
    };
    l.d.MENSAJE = kEarlier;
    l.poll("ATH1\r0\r3\r");
    EXPECT_EQ(taken, (std::vector<std::string>{"ATH1", "0", "3"}));
    EXPECT_EQ(l.d.MENSAJE, kEarlier);
    EXPECT_EQ(l.view.calls, std::vector<std::string>{"redisplay"});
    EXPECT_TRUE(l.d.RESPUESTA.contains(QStringLiteral("ATH1")));  // the log keeps all
    // The taken lines were an echo and numeric results. Just a result in words raises this flag,
    // and without it linesTakenEnd has nothing to write.
    EXPECT_FALSE(l.d.wordsWhileTaken);
    // Nothing to set up again after numeric answers.
    linesTakenEnd(l.d, l.port, l.view);
    EXPECT_TRUE(l.port.written.isEmpty());

    // Three lines with two owners: the ring and the report are declined and act as usual, while
    // the OK is taken and leaves its mark in wordsWhileTaken.
    l.poll("2\r\r\nNMBR = 5550123\r\nOK\r\n");
    EXPECT_EQ(l.d.MENSAJE, statusWithNumber("5550123"));
    EXPECT_TRUE(l.d.wordsWhileTaken);
    // The set-up waits for the line to be handed back: its answers would be taken.
    EXPECT_TRUE(l.port.written.isEmpty());
    linesTakenEnd(l.d, l.port, l.view);
    ASSERT_FALSE(l.port.written.isEmpty());
    EXPECT_EQ(l.port.written.first(), QByteArray("ATV0\r"));
    EXPECT_FALSE(l.d.wordsWhileTaken);
    const qsizetype writes = l.port.written.size();
    // The first call cleared the flag when it wrote the set-up, so a second hand-back must not
    // repeat the commands.
    linesTakenEnd(l.d, l.port, l.view);
    EXPECT_EQ(l.port.written.size(), writes);

    // Handed back: a NO CARRIER is the line's own again.
    l.d.lineTaker = {};
    l.view.calls.clear();
    l.poll("3\r");
    EXPECT_EQ(l.d.MENSAJE, texts::kNoConnection);
}

// A real modem hands its report over in several reads (a USB packet a line, or a
// byte at a time on a slow line): the caller's fields are gathered into the call
// they belong to, over every read of it, and the status line names that call's
// caller alone. Calls are framed as the history frames them: a ring 8 s after
// the last starts the next call, and a report up to 8 s ahead of a ring is that
// ring's call's.
TEST(pollLine, TheCallersFieldsAreGatheredPerCallOverEveryRead) {
    struct Step {
        // Time since the step before, not since the start of the case. The gaps add up: 0, 1000,
        // 4000 and 7999 put the last ring at 12999 ms.
        qint64 afterMs;
        QByteArray chunk;  // empty: the hang-up button is pressed
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QString status;
        quint8 received;
        std::string caller;  // as HookView writes it
        std::vector<std::string> hooks;
    };
    const QString n111 = statusWithNumber("111");
    const QString n222 = statusWithNumber("222");
    // The 8 s run from the last ring of the call. Rings at 5000 and 12999 ms are 7999 apart and
    // belong together; one at 13000 starts a new call and clears the caller. A report at 10000
    // after a ring at 0 opens the next call, which a ring 400 ms later joins. A report followed by
    // its first ring after 8001 ms is too old and is dropped.
    const Case cases[] = {
        {"ring, number and name in three reads",
         {{0, "2\r"}, {5, "NMBR = 5550123\r\n"}, {5, "NAME = JUAN PEREZ\r\n"}},
         statusWithNumber("5550123"),
         1,
         "caller:5550123/JUAN PEREZ",
         {"ring", "caller:5550123/", "caller:5550123/JUAN PEREZ"}},
        {"name, number and ring in three reads",
         {{0, "\r\nNAME = JUAN\r\n"}, {4, "NMBR = 111\r\n"}, {400, "2\r"}},
         n111,
         1,
         "caller:111/JUAN",
         {"caller:/JUAN?", "caller:111/JUAN", "ring"}},
        {"a later line of the call changes no field it has",
         {{0, "2\r"},
          {1000, "NMBR = 111\rNAME = ANA\r"},
          {10, "NMBR = P\r"},
          {10, "NAME = BETO\r"}},
         n111,
         1,
         "caller:111/ANA",
         {"ring", "caller:111/ANA", "caller:111/ANA", "caller:111/ANA"}},
        {"later rings of the call, up to 8 s apart, leave its number",
         {{0, "2\r"}, {1000, "NMBR = 111\r"}, {4000, "2\r"}, {7999, "2\r"}},
         n111,
         1,
         "caller:111/",
         {"ring", "caller:111/", "ring", "ring"}},
        {"a ring 8 s after the last starts a call with no number yet",
         {{0, "2\r"}, {1000, "NMBR = 111\rNAME = ANA\r"}, {4000, "2\r"}, {8000, "2\r"}},
         texts::kNumberNotSent,
         0,
         "caller:/?",
         {"ring", "caller:111/ANA", "ring", "ring"}},
        {"a report after the call has ended is the next call's, and starts empty",
         {{0, "2\r"}, {1000, "NMBR = 111\rNAME = ANA\r"}, {9000, "NMBR = 222\r"}, {400, "2\r"}},
         n222,
         1,
         "caller:222/",
         {"ring", "caller:111/ANA", "caller:222/", "ring"}},
        {"a new call's report without a number does not leave the last caller shown",
         {{0, "2\r"}, {1000, "NMBR = 111\r"}, {9000, "NAME = ANA\r"}},
         texts::kNumberNotSent,
         0,
         "caller:/ANA?",
         {"ring", "caller:111/", "caller:/ANA?"}},
        {"a report with no ring for more than 8 s is no call's",
         {{0, "NMBR = 111\r"}, {8001, "2\r"}},
         texts::kNumberNotSent,
         0,
         "caller:/?",
         {"caller:111/", "ring"}},
        {"withheld with no name, then a name line: still withheld",
         {{0, "2\r"}, {500, "NMBR = P\r"}, {5, "NAME = JUAN\r"}},
         texts::kNumberPrivate,
         1,
         "caller:/JUANP",
         {"ring", "caller:/P", "caller:/JUANP"}},
        {"a hang-up says no number again, and the call keeps gathering",
         {{0, "2\r"},
          {1000, "NMBR = 111\r"},
          {10, QByteArray()},
          {3000, "2\r"},
          {100, "NAME = ANA\r"}},
         texts::kNumberNotSent,
         0,
         "caller:111/ANA",
         {"ring", "caller:111/", "ring", "caller:111/ANA"}},
        {"after a hang-up the call's number line shows it again",
         {{0, "2\r"}, {1000, "NMBR = 111\r"}, {10, QByteArray()}, {3000, "NMBR = 111\r"}},
         n111,
         1,
         "caller:111/",
         {"ring", "caller:111/", "caller:111/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        LineFixture l;
        l.d.clock = &clock;
        HookView view;
        for (const Step& step : c.steps) {
            clock.steady += step.afterMs;
            if (step.chunk.isEmpty()) {
                hangUp(l.d, l.port, view);
                continue;
            }
            l.port.queue(step.chunk);
            pollLine(l.d, l.port, view);
        }
        EXPECT_EQ(l.d.MENSAJE, c.status);
        EXPECT_EQ(l.d.NUMERORECIBIDO, c.received);
        // Lets the view write the gathered caller in its own format, so that it can be compared as
        // a string. The entry is taken off again below, because pollLine did not cause it.
        view.callerReported(l.d.caller);
        EXPECT_EQ(view.hooks.back(), c.caller);
        view.hooks.pop_back();
        EXPECT_EQ(view.hooks, c.hooks);
    }
}

TEST(pollLine, RingsAndReportsActInTheOrderTheyCame) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        quint8 received;
        QString status;
        // NUMERORECIBIDO after the last chunk. It differs from the starting value in the case
        // where a ring finds the flag still set from an earlier call and has to clear it.
        quint8 receivedAfter;
        Calls calls;
    };
    const QString number = statusWithNumber("5550123");
    // The lines of a chunk act in the order they came, as the places of "ring" and "hangup" show,
    // and each read ends in one redisplay. Several rings in a read make one "ring" call. A second
    // number in the same call leaves the status alone and brings no further "hangup".
    const Case cases[] = {
        {"ring, report, ring",
         {"2\r", "\r\nNMBR = 5550123\r\n", "2\r"},
         0,
         number,
         1,
         {"ring", "redisplay", "hangup", "redisplay", "ring", "redisplay"}},
        {"report before the first ring",
         {"\r\nNMBR = 5550123\r\n", "2\r"},
         0,
         number,
         1,
         {"hangup", "redisplay", "ring", "redisplay"}},
        {"ring and report in one chunk",
         {"2\r\r\nNMBR = 5550123\r\n"},
         0,
         number,
         1,
         {"ring", "hangup", "redisplay"}},
        {"ring and report, no line end between",
         {"2\rNMBR=5550123\r"},
         0,
         number,
         1,
         {"ring", "hangup", "redisplay"}},
        {"report and ring in one chunk",
         {"\r\nNMBR = 5550123\r\n2\r"},
         0,
         number,
         1,
         {"hangup", "ring", "redisplay"}},
        {"many rings restore once",
         {"2\r2\r2\r"},
         0,
         texts::kNumberNotSent,
         0,
         {"ring", "redisplay"}},
        {"a new call's ring says no number came, whatever the last call left",
         {"2\r"},
         1,
         texts::kNumberNotSent,
         0,
         {"ring", "redisplay"}},
        {"later rings of the call leave its number",
         {"2\r", "\r\nNMBR = 5550123\r\n", "2\r", "2\r"},
         0,
         number,
         1,
         {"ring", "redisplay", "hangup", "redisplay", "ring", "redisplay", "ring", "redisplay"}},
        {"a second number in the same call changes nothing",
         {"NMBR = 5550123\r", "NMBR = 111\r"},
         1,
         number,
         1,
         {"hangup", "redisplay", "redisplay"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        l.d.MENSAJE = kEarlier;
        l.d.NUMERORECIBIDO = c.received;
        for (const QByteArray& chunk : c.chunks) l.poll(chunk);
        EXPECT_EQ(l.d.MENSAJE, c.status);
        EXPECT_EQ(l.d.NUMERORECIBIDO, c.receivedAfter);
        EXPECT_EQ(l.view.calls, c.calls);
    }
}

// Trimming a chunk removes the blanks at its ends but not its line ends: "  0\r  " is logged as
// "0\r", and the "\r\n" in front of the report is kept. Without them the log would run the results
// together.
TEST(pollLine, TheLogKeepsEveryChunkWithItsLineEnds) {
    LineFixture l;
    l.poll("  0\r  ");
    l.poll("\r\nNMBR = 5550123\r\n");
    l.poll("2\r");
    EXPECT_EQ(l.d.RESPUESTA, QStringLiteral("0\r\r\nNMBR = 5550123\r\n2\r"));
}

TEST(pollLine, EveryByteReachesTheLogAsItsOwnCharacter) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    LineFixture l;
    l.d.MENSAJE = kEarlier;
    l.poll(all);
    ASSERT_EQ(l.d.RESPUESTA.size(), 256);
    // The log takes a byte as the Latin-1 character of the same code, controls included. The chunk
    // begins with byte 0 and ends with 255, so the blank at 32 lies inside and trimming takes
    // nothing away.
    for (int b = 0; b < 256; ++b) ASSERT_EQ(l.d.RESPUESTA[b].unicode(), b) << b;
    EXPECT_EQ(l.d.MENSAJE, kEarlier);
}

TEST(pollLine, AFullLogStopsGrowingWhileResultsStillCount) {
    LineFixture l;
    l.poll(QByteArray(1000, 'A') + "\r");
    l.poll(QByteArray(100, 'B') + "\r7\r");
    // The log holds 1024 characters. The first chunk fills 1001 of them, which leaves room for 23
    // of the 100 letters that follow.
    const QString full = QString(1000, 'A') + "\r" + QString(23, 'B');
    EXPECT_EQ(l.d.RESPUESTA, full);
    // The 7 lies beyond what the log could take and acts all the same, because lines are
    // classified from the chunk that was read and not from the log.
    EXPECT_EQ(l.d.MENSAJE, texts::kLineBusy);

    l.view.calls.clear();
    l.poll("3\r");
    EXPECT_EQ(l.d.RESPUESTA, full);
    EXPECT_EQ(l.d.MENSAJE, texts::kNoConnection);
    EXPECT_EQ(l.view.calls, (Calls{"select", "dial:on", "redisplay"}));
}

TEST(pollLine, NoiseNeverPutsAnythingButProgramTextsOnTheStatusLine) {
    const QString program[] = {
        kEarlier,         texts::kNumberNotSent, texts::kNoConnection,     texts::kNoDialTone,
        texts::kLineBusy, texts::kNumberPrivate, texts::kNumberUnavailable};
    // A status passes if it is one of the listed texts or begins with the caller text, and if it
    // has no control characters and keeps within kStatusLength. The noise can get onto the status
    // line just as a number, behind that prefix.
    auto allowed = [&](const QString& status) {
        if (!withoutControls(status) || status.size() > TerminalData::kStatusLength) return false;
        for (const QString& t : program)
            if (status == t) return true;
        return status.startsWith(texts::kCallFromNumber);
    };

    // A fixed seed lets a failing round be repeated. The standard fixes the numbers of the
    // generator but not those of the distributions, so another library may produce other noise.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(1, 1024);
    auto noise = [&](int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i) b.append(char(byte(random)));
        return b;
    };

    LineFixture l;
    l.d.MENSAJE = kEarlier;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Plain noise, and noise behind a report so that the number is noise too.
        QByteArray chunk = noise(length(random));
        // The label with its line end takes 9 bytes, the noisy number up to 40 and the rest at
        // most 900, together 949. The chunk thus stays within the 1024 bytes of one read.
        if (round % 2) chunk = "\r\nNMBR = " + noise(40) + chunk.left(900);
        l.poll(chunk);
        ASSERT_TRUE(allowed(l.d.MENSAJE)) << ::testing::PrintToString(l.d.MENSAJE);
        ASSERT_LE(l.d.NUMEROENTRANTE.size(), 12);
        ASSERT_TRUE(withoutControls(l.d.NUMEROENTRANTE));
    }
    // Guards the test itself: had no report been recognised, the checks above would have passed
    // without a number ever reaching the status line.
    EXPECT_EQ(l.d.NUMERORECIBIDO, 1);  // the reports did get through
}

// A NUL is neither a blank nor a line end, so the chunk is one long line that is logged whole and
// matches no result.
TEST(pollLine, NulBytesAreNoResult) {
    LineFixture l;
    l.d.MENSAJE = kEarlier;
    l.poll(QByteArray(1024, '\0'));
    EXPECT_EQ(l.d.MENSAJE, kEarlier);
    EXPECT_EQ(l.view.calls, Calls{"redisplay"});
    EXPECT_EQ(l.d.RESPUESTA, QString(1024, QChar(0)));
}

TEST(pollLine, OnlyTheBuffersCapacityIsLookedAt) {
    // A serial layer that overfills the buffer: what lies past 1024 bytes is not read.
    LineFixture l;
    l.d.MENSAJE = kEarlier;
    QByteArray huge(1 << 20, 'x');
    // Puts a ring directly behind the capacity: the carriage return would end the line of x and
    // the 2 would start one of its own. Reading a few bytes too many would therefore show as a
    // "ring" call.
    huge.replace(1024, 3, "\r2\r");
    l.poll(huge);
    EXPECT_EQ(l.d.MENSAJE, kEarlier);
    EXPECT_EQ(l.view.calls, Calls{"redisplay"});
    EXPECT_EQ(l.d.RESPUESTA, QString(1024, 'x'));
}

// ------------------------------------------------------------------------ dial

TEST(Dial, WritesTheWorkedCommands) {
    struct Case {
        quint8 dialMode;
        const char* prefix;
        QByteArray bytes;
        int length;
    };
    // The number is padded with blanks to 12 places. Tone dialling makes 4 + 12 + 1 + 1 = 18
    // bytes, the semicolon returning the modem to command mode; pulse goes without it and has 17.
    // A prefix "9 " is trimmed and set in front with a comma, the modem's pause, which adds two
    // bytes.
    const Case cases[] = {
        {2, "", "ATDT5550123     ;\r", 18},
        {1, "", "ATDP5550123     \r", 17},
        {2, "9 ", "ATDT9,5550123     ;\r", 20},
        {1, "9 ", "ATDP9,5550123     \r", 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        LineFixture l;
        l.glo.TIPOMARCADO = c.dialMode;
        l.glo.NOCOMMUTADOR = c.prefix;
        l.d.NOTELEFONO = "5550123";
        EXPECT_EQ(dialCommand(l.glo, l.d.NOTELEFONO), c.bytes);
        dial(l.d, l.glo, l.port, l.view);

        ASSERT_EQ(l.port.writes.size(), 1u);
        const Write& w = l.port.writes[0];
        EXPECT_EQ(w.handle, 3);
        EXPECT_EQ(w.bytes.size(), c.length);
        EXPECT_EQ(w.bytes, c.bytes);
        EXPECT_EQ(l.d.MENSAJE, QStringLiteral("Marcando Número Telefonico: 5550123"));
        EXPECT_EQ(l.d.MENSAJE.size(), 35);
        EXPECT_TRUE(l.d.COMANDO.isEmpty());
        EXPECT_EQ(l.view.calls, Calls{"dial:off"});
    }
}

TEST(Dial, TakesTheEntrysValueToDecideAndItsTextToDial) {
    struct Case {
        const char* name;
        QString number;
        quint8 dialMode;
        const char* prefix;
        QByteArray bytes;  // empty: nothing is dialled
        QString shown;     // the number on the status line
    };
    // An entry without a digit above 0 is not dialled, yet what is dialled is the typed text:
    // "0123" keeps its zero and " 5550123" its blank. Control characters inside turn into blanks.
    // Just dial type 1 is pulse. The status line shows the number trimmed and in full, even where
    // the modem gets "?" for a character outside Latin-1.
    const Case cases[] = {
        {"blank", "", 2, "", "", ""},
        {"only zeros", "000", 2, "", "", ""},
        {"no digits", "abc", 2, "", "", ""},
        {"only control characters", "\t\r\n", 2, "", "", ""},
        {"leading zero dialled as typed", "0123", 2, "", "ATDT0123        ;\r", "0123"},
        {"full entry, tone", "123456789012", 2, "", "ATDT123456789012;\r", "123456789012"},
        {"full entry, pulse", "123456789012", 1, "", "ATDP123456789012\r", "123456789012"},
        {"dial type 0 is tone", "5550123", 0, "", "ATDT5550123     ;\r", "5550123"},
        {"any other dial type is tone", "5550123", 7, "", "ATDT5550123     ;\r", "5550123"},
        {"prefix after a blank", "5550123", 2, " 9", "ATDT9,5550123     ;\r", "5550123"},
        {"two-digit prefix", "5550123", 2, "90", "ATDT90,5550123     ;\r", "5550123"},
        {"blank prefix", "5550123", 2, "  ", "ATDT5550123     ;\r", "5550123"},
        {"dial modifiers", "*99#", 2, "", "ATDT*99#        ;\r", "*99#"},
        {"hyphen", "555-0123", 1, "", "ATDP555-0123    \r", "555-0123"},
        {"leading blank", " 5550123", 2, "", "ATDT 5550123    ;\r", "5550123"},
        {"carriage return inside", "555\r0123", 2, "", "ATDT555 0123    ;\r", "555 0123"},
        {"line end after the number", "5550123\r\n", 1, "", "ATDP5550123     \r", "5550123"},
        {"control character in the prefix", "5550123", 2, "\t9", "ATDT9,5550123     ;\r",
         "5550123"},
        {"beyond Latin-1", QStringLiteral("555€"), 2, "", "ATDT555?        ;\r",
         QStringLiteral("555€")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        l.d.MENSAJE = kEarlier;
        l.d.NOTELEFONO = c.number;
        l.glo.TIPOMARCADO = c.dialMode;
        l.glo.NOCOMMUTADOR = c.prefix;
        dial(l.d, l.glo, l.port, l.view);

        if (c.bytes.isEmpty()) {
            EXPECT_TRUE(l.port.writes.empty());
            // Nothing to dial sends the user back to the entry; the dial button stays enabled and
            // no box appears.
            EXPECT_EQ(l.view.calls, Calls{"select"});
            EXPECT_EQ(l.d.MENSAJE, kEarlier);
            continue;
        }
        ASSERT_EQ(l.port.writes.size(), 1u);
        EXPECT_EQ(l.port.writes[0].bytes, c.bytes);
        // The carriage return has to be the last byte and the first of its kind. One inside the
        // number would end the command early and leave the rest to be read as a new one.
        EXPECT_EQ(c.bytes.indexOf('\r'), c.bytes.size() - 1);
        EXPECT_EQ(l.d.MENSAJE, texts::kDialing + c.shown);
        EXPECT_TRUE(withoutControls(l.d.MENSAJE));
        EXPECT_EQ(l.view.calls, Calls{"dial:off"});
    }
}

TEST(Dial, ARefusedWriteShowsTheBoxAndChangesNothingElse) {
    struct Case {
        const char* name;
        qint32 port;
        std::deque<qint32> results;
    };
    // The second case queues no result for the write; the handle of -1 alone makes it fail. In
    // both cases the write is still tried once, and the outcome is read from ESCRITOS.
    const Case cases[] = {{"port refuses", 3, {-1}}, {"port never opened", -1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineFixture l;
        l.d.PUERTO = c.port;
        l.port.writeResults = c.results;
        l.d.MENSAJE = kEarlier;
        l.d.NUMERORECIBIDO = 1;
        l.d.NOTELEFONO = "5550123";
        dial(l.d, l.glo, l.port, l.view);
        EXPECT_EQ(l.port.writes.size(), 1u);
        EXPECT_LT(l.d.ESCRITOS, 0);
        // There is no "dial:off" here: the button is disabled after a successful write, so a
        // refused one leaves it ready for another try.
        EXPECT_EQ(l.view.calls, Calls{kBoxCannotWrite});
        EXPECT_EQ(l.d.MENSAJE, kEarlier);
        EXPECT_EQ(l.d.NUMERORECIBIDO, 1);
    }
}

TEST(Dial, NoCarrierGivesTheDialButtonBack) {
    LineFixture l;
    l.d.NOTELEFONO = "5550123";
    dial(l.d, l.glo, l.port, l.view);
    // The modem echoes the dial command before its result, both in one read. The echo has to pass
    // without effect, and the 3 behind it undoes the "dial:off" of the dialling.
    l.poll("ATDT5550123     ;\r3\r");
    EXPECT_EQ(l.view.calls, (Calls{"dial:off", "select", "dial:on", "redisplay"}));
    EXPECT_EQ(l.d.MENSAJE, texts::kNoConnection);
}

// -------------------------------------------------------------- hang-up, close

TEST(HangUp, SendsTheHangUpAndResetsTheWindow) {
    LineFixture l;
    l.d.NUMERORECIBIDO = 1;
    l.d.MENSAJE = kEarlier;
    hangUp(l.d, l.port, l.view);
    ASSERT_EQ(l.port.writes.size(), 1u);
    EXPECT_EQ(l.port.writes[0].handle, 3);
    EXPECT_EQ(l.port.writes[0].bytes, QByteArray("ATH\r"));
    EXPECT_EQ(l.d.NUMERORECIBIDO, 0);
    EXPECT_EQ(l.d.MENSAJE, texts::kWaiting);
    EXPECT_TRUE(l.d.COMANDO.isEmpty());
    EXPECT_EQ(l.view.calls, (Calls{"dial:on", "select"}));
}

// The number flag is cleared whether or not the write succeeds, while the status, the button and
// the entry change just after a success. A window that still shows the old text is therefore
// expected after a refusal.
TEST(HangUp, ClearsTheNumberFlagEvenWhenTheWriteFails) {
    LineFixture l;
    l.port.writeResults = {-1};
    l.d.NUMERORECIBIDO = 1;
    l.d.MENSAJE = kEarlier;
    hangUp(l.d, l.port, l.view);
    EXPECT_EQ(l.d.NUMERORECIBIDO, 0);
    EXPECT_EQ(l.d.MENSAJE, kEarlier);
    EXPECT_EQ(l.view.calls, Calls{kBoxCannotWrite});
}

// A ring leaves the shown number alone as long as its flag is set, so the same "2\r" gives two
// different texts, before and after the hang-up.
TEST(HangUp, TheNextRingSaysNoNumberAgain) {
    LineFixture l;
    l.poll("\r\nNMBR = 5550123\r\n");
    l.poll("2\r");
    EXPECT_EQ(l.d.MENSAJE, statusWithNumber("5550123"));
    hangUp(l.d, l.port, l.view);
    l.poll("2\r");
    EXPECT_EQ(l.d.MENSAJE, texts::kNumberNotSent);
}

// The handle goes to the port as it is, even the negative one of a line that never opened, and no
// hang-up command is written first. A call in progress has to be ended by hangUp before this.
TEST(closeLine, ClosesThePortItsHandleNames) {
    for (qint32 handle : {3, -1}) {
        LineFixture l;
        l.d.PUERTO = handle;
        closeLine(l.d, l.port);
        EXPECT_EQ(l.port.closed, std::vector<qint32>{handle});
        EXPECT_TRUE(l.port.writes.empty());
    }
}

}  // namespace
