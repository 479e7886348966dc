#include "modem/modemline.h"

#include <algorithm>
#include <utility>

#include "core/fixedtext.h"
#include "core/limits.h"
#include "core/numbers.h"
#include "core/text.h"
#include "modem/wordresults.h"

namespace lineko {

namespace {

constexpr QStringView kNumberMark = u"NMBR";

// The status line holds what it shows: at most its length, no trailing blanks.
void setStatus(TerminalData& d, const QString& text) {
    d.MENSAJE = clipBlanks(QStringView(text).left(TerminalData::kStatusLength));
}

// The command goes out as it is, up to and including its carriage return.
bool writeCommand(TerminalData& d, SerialLine& port, QByteArrayView command) {
    d.COMANDO = command.first(std::min<qsizetype>(command.size(), TerminalData::kCommandLength))
                    .toByteArray();
    d.ESCRITOS = port.WritePort(d.PUERTO, d.COMANDO);
    return d.ESCRITOS >= 0;
}

// What one poll has done so far with the lines of its chunk.
struct PollState {
    qint64 atMs = 0;  // when the chunk was read, on the line's clock
    bool rang = false;
    bool callerSeen = false;
    bool numberCame = false;  // the call's number (or why there is none) became known
};

qint64 nowMs(const TerminalData& d) { return (d.clock ? *d.clock : systemClock()).steadyMs(); }

// Writes what the set-up's step says, quietly unless `boxForFirstTwo` (the set-up
// at start), and passes its wish for the timer on.
void takeSetUpStep(const SetUpSequence::Step& step, TerminalData& d, SerialLine& port,
                   LineView& view, bool boxForFirstTwo = false) {
    for (qsizetype i = 0; i < step.commands.size(); ++i) {
        if (!writeCommand(d, port, step.commands[i]) && boxForFirstTwo && i < 2)
            view.showErrorBox(texts::kCannotWrite);
    }
    if (!step.commands.isEmpty()) d.COMANDO.clear();
    if (step.timerMs) view.startSetUpTimer(*step.timerMs);
}

// Every result answers a set-up under way; outside one, a result in words says
// the modem has lost its settings.
void noteResult(TerminalData& d, SerialLine& port, LineView& view, bool inWords, bool ring) {
    takeSetUpStep(d.setUp.resultCame(nowMs(d), d.modemInit, inWords, ring), d, port, view);
}

bool showsCaller(const TerminalData& d) {
    return d.MENSAJE.startsWith(texts::kCallFromNumber) || d.MENSAJE == texts::kNumberPrivate ||
           d.MENSAJE == texts::kNumberUnavailable;
}

// A new call's caller starts empty, and its number is not received until its
// own report has come: the status line never names the caller of an earlier call.
void startCallersData(TerminalData& d) {
    if (d.NUMERORECIBIDO == 1 && showsCaller(d)) setStatus(d, texts::kNumberNotSent);
    d.caller.clear();
    d.NUMERORECIBIDO = 0;
}

void actOnRing(TerminalData& d, LineView& view, PollState& state) {
    const CallFraming::RingStep step = d.calls.ring(state.atMs);
    if (step.startsCall && !step.takesReportAhead) startCallersData(d);
    // Restoring the window twice gains nothing; a burst full of rings
    // should not queue a restore request for each.
    if (!state.rang) {
        view.restoreForRing();
        view.ringHeard();
    }
    state.rang = true;
    if (d.NUMERORECIBIDO == 0) setStatus(d, texts::kNumberNotSent);
}

void actOnResult(char digit, TerminalData& d, LineView& view, PollState& state) {
    switch (digit) {
        case '2':
            actOnRing(d, view, state);
            break;
        case '3':
            view.selectNumberEntry();
            view.setDialEnabled(true);
            setStatus(d, texts::kNoConnection);
            break;
        case '6':
            setStatus(d, texts::kNoDialTone);
            break;
        case '7':
            setStatus(d, texts::kLineBusy);
            break;
        default:
            break;
    }
}

// One line of a caller report, added to the caller of the call it belongs to:
// the fields that call already has stay as they are, whichever read brought them,
// so that its number, its name and the reason for either come in any order and
// over any number of reads. The first number of a call is shown; a later number
// line of the same call shows it again only after a hang-up.
void actOnCallerLine(CallerLine report, QStringView line, TerminalData& d, LineView& view,
                     PollState& state) {
    // A reason the line's own letters do not give is no report at all.
    if (report.number && !report.number->isPresent() &&
        !statusTextForAbsence(report.number->absence))
        report.number.reset();
    if (!report.saysAnything()) return;

    if (d.calls.report(state.atMs).startsReportAhead) startCallersData(d);
    state.callerSeen = true;
    const bool numberKnown = d.caller.numberReported;
    d.caller.merge(report);
    if (!report.number || (numberKnown && d.NUMERORECIBIDO == 1)) return;

    const CallerField& known = d.caller.number;
    if (known.isPresent()) {
        d.POSICION = qint32(line.indexOf(kNumberMark)) + 1;
        d.NUMEROENTRANTE = clipBlanks(QStringView(known.text).left(kNumberLength));
        setStatus(d, texts::kCallFromNumber + d.NUMEROENTRANTE);
    } else {
        d.POSICION = 0;
        d.NUMEROENTRANTE.clear();
        setStatus(d, statusTextForAbsence(known.absence).value_or(texts::kNumberNotSent));
    }
    if (!numberKnown) state.numberCame = true;
    // Withheld or unavailable is a report too: the next ring does not say that
    // nothing came.
    d.NUMERORECIBIDO = 1;
    view.enableHangUp();
}

// A line that starts with a digit is a numeric result code and only its first
// digit counts, even if "NMBR" follows it ("2NMBR..." is a ring whose line end
// got lost, not a report); only a whole hex caller message starts with digits
// too. A modem that has lost its settings answers in words: the four that
// matter act as their numbers, and any whole result line has it set up again,
// unless it answers a set-up under way. Every result counts for that set-up.
void actOnLine(QStringView line, TerminalData& d, SerialLine& port, LineView& view,
               PollState& state) {
    if (d.lineTaker && d.lineTaker(line)) {
        if (isVerboseResultCode(line)) d.wordsWhileTaken = true;
        return;
    }
    const QChar first = line.front();
    if (first >= QLatin1Char('0') && first <= QLatin1Char('9')) {
        if (auto hex = callerFromHexLine(line)) {
            actOnCallerLine(*hex, line, d, view, state);
            return;
        }
        actOnResult(first.toLatin1(), d, view, state);
        noteResult(d, port, view, false, first == QLatin1Char('2'));
        return;
    }
    if (isVerboseResultCode(line)) {
        const auto digit = numericForWordResult(line);
        if (digit) actOnResult(char('0' + *digit), d, view, state);
        noteResult(d, port, view, true, digit == 2);
        return;
    }
    if (auto report = callerReportOnLine(line)) actOnCallerLine(*report, line, d, view, state);
}

}  // namespace

QString portSettingsText(const GlobalSettings& glo) {
    QString text = glo.PUERTOMODEM;
    text += QLatin1Char(':');
    text += trimBlanks(glo.VELOCIDADMODEM);
    text += QLatin1Char(',');
    text += glo.PARIDADMODEM.toLower();
    text += QLatin1Char(',');
    text += QString::number(glo.BITDATOSMODEM);
    text += QLatin1Char(',');
    text += glo.BITPARADAMODEM;
    return text.left(TerminalData::kPortSettingsLength);
}

QByteArray dialCommand(const GlobalSettings& glo, QStringView number) {
    const bool pulse = glo.TIPOMARCADO == 1;
    QString command = pulse ? QStringLiteral("ATDP") : QStringLiteral("ATDT");
    const QString prefix = trimBlanks(controlsToBlanks(glo.NOCOMMUTADOR));
    if (!prefix.isEmpty()) {
        command += prefix;
        command += QLatin1Char(',');
    }
    // The modem has always had the number in all its places, blanks included.
    command += FixedText<kNumberLength>(controlsToBlanks(number)).text();
    if (!pulse) command += QLatin1Char(';');
    command += QLatin1Char('\r');
    return command.toLatin1();
}

void appendToLog(QString& log, QStringView chunk) {
    if (chunk.isEmpty()) return;
    const QStringView held = blanksTrimmed(log);
    // A full log takes nothing more.
    if (held.size() >= TerminalData::kLogLength) return;
    if (held.size() != log.size()) log = held.toString();
    // Written in place, behind what the log holds.
    log.append(chunk.left(TerminalData::kLogLength - log.size()));
    log.truncate(blanksClipped(log).size());
}

void setUpLine(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view) {
    d.CONFIGPUERTO = portSettingsText(glo);
    d.PUERTO = port.NewPort(trimBlanks(d.CONFIGPUERTO));
    if (d.PUERTO < 0) {
        view.showErrorBox(texts::kCannotOpen);
        return;
    }
    // The first two are the ones every modem of the Rockwell family needs, and
    // the only ones whose failure is reported: the rest are for other families
    // and for the user's own, and a modem that refuses them works all the same.
    takeSetUpStep(d.setUp.begin(nowMs(d), d.modemInit), d, port, view, true);
}

void setUpModemAgain(TerminalData& d, SerialLine& port, LineView& view) {
    takeSetUpStep(d.setUp.begin(nowMs(d), d.modemInit), d, port, view);
}

void setUpTimerRanOut(TerminalData& d, SerialLine& port, LineView& view) {
    takeSetUpStep(d.setUp.timerRanOut(nowMs(d), d.modemInit), d, port, view);
}

void modemGone(TerminalData& d, LineView& view) {
    setStatus(d, texts::kModemGone);
    const SetUpSequence::Step step = d.setUp.abandon();
    if (step.timerMs) view.startSetUpTimer(*step.timerMs);
    view.redisplay();
}

void modemBack(TerminalData& d, qint32 handle, SerialLine& port, LineView& view) {
    d.PUERTO = handle;
    setUpModemAgain(d, port, view);
    setStatus(d, texts::kWaiting);
    view.redisplay();
}

bool pollLine(TerminalData& d, SerialLine& port, LineView& view) {
    d.LECTURA = port.ReadPort(d.PUERTO, TerminalData::kBufferSize);
    d.LEIDOS = qint32(d.LECTURA.size());
    if (d.LEIDOS <= 0) return false;

    // Latin-1 maps every byte to one character, so the log keeps what came.
    const QString read = QString::fromLatin1(d.LECTURA);
    const QStringView chunk = blanksTrimmed(read);

    // A modem may send several results and its caller report in one burst, with
    // or without line ends before them: each line is taken on its own, in order,
    // all of them at the time they were read.
    PollState state;
    state.atMs = nowMs(d);
    // The next CR and the next LF are each looked up once, not at every character.
    const qsizetype size = chunk.size();
    qsizetype nextCr = -1;
    qsizetype nextLf = -1;
    for (qsizetype start = 0; start < size;) {
        if (nextCr < start && nextCr != size) nextCr = chunk.indexOf(u'\r', start);
        if (nextCr < 0) nextCr = size;
        if (nextLf < start && nextLf != size) nextLf = chunk.indexOf(u'\n', start);
        if (nextLf < 0) nextLf = size;
        const qsizetype end = std::min(nextCr, nextLf);
        if (end > start) actOnLine(chunk.sliced(start, end - start), d, port, view, state);
        start = end + 1;
    }
    if (state.callerSeen) view.callerReported(d.caller);
    if (state.numberCame) view.callerNumberCame(d.caller);

    appendToLog(d.RESPUESTA, chunk);
    view.redisplay();
    return true;
}

void feedRing(TerminalData& d, LineView& view) {
    PollState state;
    state.atMs = nowMs(d);
    actOnRing(d, view, state);
    view.redisplay();
}

void feedCaller(TerminalData& d, const CallerData& caller, LineView& view) {
    if (!caller.numberReported && !caller.name.isPresent()) return;
    CallerLine report;
    if (caller.numberReported) report.number = caller.number;
    if (caller.name.isPresent()) report.name = caller.name;
    PollState state;
    state.atMs = nowMs(d);
    actOnCallerLine(report, {}, d, view, state);
    if (state.callerSeen) view.callerReported(d.caller);
    if (state.numberCame) view.callerNumberCame(d.caller);
    view.redisplay();
}

void feedBack(TerminalData& d, LineView& view) {
    setStatus(d, texts::kWaiting);
    view.redisplay();
}

void setStatusLine(TerminalData& d, const QString& text) { setStatus(d, text); }

void linesTakenEnd(TerminalData& d, SerialLine& port, LineView& view) {
    if (!std::exchange(d.wordsWhileTaken, false)) return;
    setUpModemAgain(d, port, view);
}

void dial(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view) {
    const QString number = controlsToBlanks(d.NOTELEFONO);
    if (textToNumber(number) == 0) {
        view.selectNumberEntry();
        return;
    }
    if (!writeCommand(d, port, dialCommand(glo, d.NOTELEFONO))) {
        view.showErrorBox(texts::kCannotWrite);
        return;
    }
    setStatus(d, texts::kDialing + trimBlanks(number));
    d.COMANDO.clear();
    view.setDialEnabled(false);
}

void hangUp(TerminalData& d, SerialLine& port, LineView& view) {
    // The call's caller stays its caller: the history still gathers it.
    d.NUMERORECIBIDO = 0;
    if (!writeCommand(d, port, "ATH\r")) {
        view.showErrorBox(texts::kCannotWrite);
        return;
    }
    setStatus(d, texts::kWaiting);
    d.COMANDO.clear();
    view.setDialEnabled(true);
    view.selectNumberEntry();
}

void closeLine(TerminalData& d, SerialLine& port) { port.ClosePort(d.PUERTO); }

}  // namespace lineko
