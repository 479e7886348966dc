/*
 * Turns one line of text into one action on a ModemSim and a one-line reply that begins with "ok"
 * or "error". execute() splits off the command word, hands the argument to a parser where the
 * command needs one, and calls the simulator only once that parser has accepted it, so a bad
 * argument changes nothing. The parsers return nothing on bad input instead of a default, which
 * execute() turns into the error reply. This class keeps no state besides its reference to the
 * simulator, which must outlive it.
 */
#include "tools/modemsim/modemcontrol.h"

#include <QRegularExpression>
#include <QStringList>

#include "tools/modemsim/modemsim.h"

namespace lineko {

namespace {

// Accepts surrounding blanks and refuses empty text, trailing letters and values too large for an
// int, for all of which toInt() clears ok. `min` is inclusive: with min 1, "1" passes and "0" does
// not.
std::optional<int> parseCount(const QString& text, int min) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < min) return std::nullopt;
    return value;
}

std::optional<QByteArray> parseHex(const QString& text) {
    QString digits = text;
    // Blanks may stand anywhere, so "32 0d" and "320d" give the same two bytes.
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    // fromHex() skips characters that are not hex digits, so the text is checked first: whole
    // pairs only, "320" is refused. Empty text matches and gives an empty array, not a failure.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    if (!hex.match(digits).hasMatch()) return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

// Switches read as 1 or 0 in the status reply.
QString yes(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

std::optional<std::pair<int, int>> parseCallEvery(const QString& text) {
    // Six digits at most keep toInt() from overflowing, and also keep the seconds small enough for
    // ModemSim to turn into an int of milliseconds: 999999 s is 999999000 ms.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,6})\\s*(?:-\\s*(\\d{1,6}))?\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const int min = match.captured(1).toInt();
    // A single number is both ends of the range: "45" gives (45, 45), "30-60" gives (30, 60).
    const int max = match.captured(2).isEmpty() ? min : match.captured(2).toInt();
    // Zero only makes sense as "no schedule", so "0" and "0-0" pass while "0-5" is refused, as is
    // a reversed range such as "60-30".
    if (max < min || (min == 0 && max != 0)) return std::nullopt;
    return std::make_pair(min, max);
}

std::optional<QByteArray> unescape(const QString& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // toLatin1() would turn such a character into a zero byte without notice.
        if (c.unicode() > 0xff) return std::nullopt;
        if (c != QLatin1Char('\\')) {
            out += c.toLatin1();
            continue;
        }
        // Steps from the backslash to the character after it; a backslash that ends the text has
        // nothing to escape.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i].unicode()) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                // mid() returns less than two characters near the end of the text. "\x4" then
                // fails in parseHex() as half a pair, but a bare "\x" gives empty text, which
                // parseHex() accepts as no bytes; the size check catches that.
                const auto byte = parseHex(text.mid(i + 1, 2));
                if (!byte || byte->size() != 1) return std::nullopt;
                out += *byte;
                // Leaves i on the second hex digit, and the loop's own step moves past it. In
                // "\x41B", i goes from 1 to 3, and B at 4 is read next.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Each command's text ends in a newline, at which the "help" command splits it again to make a
// single line.
QString ModemControl::help() {
    return QStringLiteral(
        "call [NUMBER [NAME]]   ring now for this caller (default: the next configured one)\n"
        "end                    the caller gives up: no more rings\n"
        "ring                   one ring result, outside any call\n"
        "outcome WORD           the next dial's outcome: ok|busy|nodialtone|nocarrier|noanswer\n"
        "default-outcome WORD   the outcome of every later dial\n"
        "dial-delay MS          delay of dial results\n"
        "rings N                rings per call\n"
        "ring-interval MS       time between rings\n"
        "report STYLE           caller report style, as --report\n"
        "pace WORD              how the modem's output reaches the line, as --pace\n"
        "call-every SECONDS     schedule, as --call-every\n"
        "family WORD            caller ID commands known: rockwell|is101, as --modem\n"
        "ath1 yes|no            whether ATH1 (off hook) is known; no: it is an ERROR\n"
        "fates                  \"ok NUMBER=cut:MS:MS ...\": every call so far, oldest first:\n"
        "                       cut off (off hook MS after its first ring, for MS), or rang\n"
        "power-cycle            the modem loses power: words (V1), echo on, caller ID off\n"
        "unplug                 the device goes away: the pty is closed (and --link removed)\n"
        "plug                   \"ok PATH\": back as a new pty, freshly powered, behind --link\n"
        "raw HEX                bytes to the program, e.g. \"raw 32 0d\"\n"
        "send TEXT              text to the program, with \\r \\n \\t \\\\ \\xHH escapes\n"
        "received               \"ok HEX\": every byte the program sent since start or \"clear\"\n"
        "clear                  forget the received bytes\n"
        "status                 \"ok echo=E verbose=V quiet=Q cid=C s0=N call=R\"\n"
        "help                   this list\n"
        "quit                   end the simulator\n");
}

ModemControl::Reply ModemControl::execute(const QString& line) {
    const QString trimmed = line.trimmed();
    // An empty Reply has no text and does not quit, so a blank line gets no answer.
    if (trimmed.isEmpty()) return {};
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    // Only the command word is folded to lower case; the argument keeps its case, which matters
    // for names and for text to send.
    const QString word = trimmed.left(space < 0 ? trimmed.size() : space).toLower();
    // Blanks inside the argument count ("send 5550123   ").
    const QString argument = space < 0 ? QString() : trimmed.mid(space + 1);

    const Reply ok{QStringLiteral("ok")};
    const auto error = [](const QString& why) { return Reply{QStringLiteral("error ") + why}; };

    if (word == QLatin1String("call")) {
        bool started = false;
        // Without an argument the simulator takes the next caller from its own list. Otherwise the
        // first word is the number and all the rest the name: "call 5550123 Front Desk" gives
        // "5550123" and "Front Desk".
        if (argument.trimmed().isEmpty()) {
            started = sim_.startCall();
        } else {
            const QString rest = argument.trimmed();
            const qsizetype gap = rest.indexOf(QLatin1Char(' '));
            CallerInfo caller;
            caller.number = rest.left(gap < 0 ? rest.size() : gap).toLatin1();
            caller.name = gap < 0 ? QByteArray() : rest.mid(gap + 1).trimmed().toLatin1();
            started = sim_.startCall(caller);
        }
        return started ? ok : error(QStringLiteral("a call is already ringing"));
    }
    if (word == QLatin1String("end")) {
        sim_.endCall();
        return ok;
    }
    if (word == QLatin1String("ring")) {
        sim_.ring();
        return ok;
    }
    if (word == QLatin1String("outcome") || word == QLatin1String("default-outcome")) {
        const auto outcome = parseDialOutcome(argument);
        if (!outcome) return error(QStringLiteral("unknown outcome"));
        // The one-shot outcome is used up by the next dial, after which the default applies again;
        // setting the default leaves a waiting one-shot in place.
        if (word == QLatin1String("outcome")) {
            sim_.setNextDialOutcome(*outcome);
        } else {
            sim_.setDialOutcome(*outcome);
        }
        return ok;
    }
    if (word == QLatin1String("dial-delay") || word == QLatin1String("rings") ||
        word == QLatin1String("ring-interval")) {
        // A delay of 0 means an immediate result, but a call needs at least one ring and some time
        // between rings. The setters would quietly raise 0 to 1; here it is reported as an error.
        const auto value = parseCount(argument, word == QLatin1String("dial-delay") ? 0 : 1);
        if (!value) return error(QStringLiteral("bad number"));
        if (word == QLatin1String("dial-delay")) sim_.setDialDelay(*value);
        if (word == QLatin1String("rings")) sim_.setRings(*value);
        if (word == QLatin1String("ring-interval")) sim_.setRingInterval(*value);
        return ok;
    }
    if (word == QLatin1String("report")) {
        const auto style = CallerReportStyle::parse(argument);
        if (!style) return error(QStringLiteral("unknown report style"));
        sim_.setReportStyle(*style);
        return ok;
    }
    if (word == QLatin1String("pace")) {
        const auto pacing = Pacing::parse(argument);
        if (!pacing) return error(QStringLiteral("unknown pacing"));
        sim_.setPacing(*pacing);
        return ok;
    }
    if (word == QLatin1String("call-every")) {
        const auto every = parseCallEvery(argument);
        if (!every) return error(QStringLiteral("bad schedule"));
        // (0, 0) passes through and switches the schedule off.
        sim_.setCallSchedule(every->first, every->second);
        return ok;
    }
    if (word == QLatin1String("family")) {
        const auto family = parseModemFamily(argument);
        if (!family) return error(QStringLiteral("unknown family"));
        sim_.setFamily(*family);
        return ok;
    }
    if (word == QLatin1String("ath1")) {
        const QString value = argument.trimmed().toLower();
        if (value != QLatin1String("yes") && value != QLatin1String("no"))
            return error(QStringLiteral("yes or no"));
        sim_.setKnowsAth1(value == QLatin1String("yes"));
        return ok;
    }
    if (word == QLatin1String("fates")) {
        QStringList calls;
        for (const CallFate& fate : sim_.callFates()) {
            const QString number = QString::fromLatin1(fate.number);
            // cutOff is set when the modem goes back on hook, so a call that was picked up and is
            // still held reads as "rang". A reply may look like "ok 5550123=cut:4000:1500
            // 5550124=rang"; with no calls it is just "ok".
            calls << (fate.cutOff ? QStringLiteral("%1=cut:%2:%3")
                                        .arg(number)
                                        .arg(fate.offHookAfterMs)
                                        .arg(fate.offHookForMs)
                                  : number + QStringLiteral("=rang"));
        }
        calls.prepend(QStringLiteral("ok"));
        return Reply{calls.join(QLatin1Char(' '))};
    }
    if (word == QLatin1String("power-cycle")) {
        sim_.powerCycle();
        return ok;
    }
    if (word == QLatin1String("unplug")) {
        sim_.unplug();
        return ok;
    }
    if (word == QLatin1String("plug")) {
        if (!sim_.plug()) return error(sim_.errorString());
        // The new pty may have another path than the last one, so the reply carries it.
        return Reply{QStringLiteral("ok ") + sim_.slavePath()};
    }
    if (word == QLatin1String("raw") || word == QLatin1String("send")) {
        // An empty argument is valid for both parsers: nothing is sent and the reply is still
        // "ok".
        const auto bytes = word == QLatin1String("raw") ? parseHex(argument) : unescape(argument);
        if (!bytes) return error(QStringLiteral("bad bytes"));
        sim_.sendRaw(*bytes);
        return ok;
    }
    if (word == QLatin1String("received")) {
        // Hex keeps line ends and control bytes out of the one-line reply.
        const QByteArray hex = sim_.received().toHex();
        return Reply{hex.isEmpty() ? QStringLiteral("ok")
                                   : QStringLiteral("ok ") + QLatin1String(hex)};
    }
    if (word == QLatin1String("clear")) {
        sim_.clearReceived();
        return ok;
    }
    if (word == QLatin1String("status")) {
        return Reply{QStringLiteral("ok echo=%1 verbose=%2 quiet=%3 cid=%4 s0=%5 call=%6")
                         .arg(yes(sim_.echo()), yes(sim_.verbose()), yes(sim_.quiet()),
                              yes(sim_.callerIdEnabled()), QString::number(sim_.sRegister(0)),
                              yes(sim_.callInProgress()))};
    }
    if (word == QLatin1String("help")) {
        return Reply{
            QStringLiteral("ok ") +
            help().split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; "))};
    }
    if (word == QLatin1String("quit")) {
        // Nothing is done to the simulator here; the flag leaves the ending to whoever called
        // execute().
        return Reply{QStringLiteral("ok"), true};
    }
    return error(QStringLiteral("unknown command"));
}

}  // namespace lineko
