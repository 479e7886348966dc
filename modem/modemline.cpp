#include "modem/modemline.h"

#include <algorithm>

#include "app/runtime/numbers.h"
#include "modem/wordresults.h"

namespace lineko {

namespace {

constexpr QStringView kNumberMark = u"NMBR";

bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

bool isBlank(QChar c) { return c == QLatin1Char(' '); }

// A control character in a dial string would end the command early (a carriage
// return lets a second command through) or reach the modem as something else.
// A blank stands in for it: the modem skips blanks and the entry keeps its 12
// places.
QString controlsToBlanks(QStringView text) {
    QString out = text.toString();
    for (QChar& c : out)
        if (isControl(c)) c = QLatin1Char(' ');
    return out;
}

// The command in COMANDO goes out up to and including its carriage return: every
// command starts with "AT" and ends in "\r", so its length less the outer blanks
// is exactly that.
bool writeCommand(TerminalData& d, SerialLine& port) {
    const QString& command = d.COMANDO.text();
    const int count = int(blanksTrimmed(d.COMANDO.used()).size());
    d.ESCRITOS = port.WritePort(d.PUERTO, decltype(d.COMANDO)::capacity, command.toLatin1(), count);
    return d.ESCRITOS >= 0;
}

// What one poll has done so far with the lines of its chunk.
struct PollState {
    bool rang = false;
    bool numberTaken = false;
    bool callerSeen = false;
};

qint64 nowMs(const TerminalData& d) {
    static const SteadyClock steady;
    return (d.clock ? *d.clock : static_cast<const Clock&>(steady)).nowMs();
}

// Writes what the set-up's step says, quietly unless `boxForFirstTwo` (the set-up
// at start), and passes its wish for the timer on.
void takeSetUpStep(const SetUpSequence::Step& step, TerminalData& d, SerialLine& port,
                   LineView& view, bool boxForFirstTwo = false) {
    for (qsizetype i = 0; i < step.commands.size(); ++i) {
        d.COMANDO = QString::fromLatin1(step.commands[i]);
        if (!writeCommand(d, port) && boxForFirstTwo && i < 2)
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

void actOnResult(char digit, TerminalData& d, LineView& view, PollState& state) {
    switch (digit) {
        case '2':
            // Restoring the window twice gains nothing; a burst full of rings
            // should not queue a restore request for each.
            if (!state.rang) {
                view.restoreForRing();
                view.ringHeard();
            }
            state.rang = true;
            if (d.NUMERORECIBIDO == 0) d.MENSAJE = texts::kNumberNotSent;
            break;
        case '3':
            view.selectNumberEntry();
            view.setDialEnabled(true);
            d.MENSAJE = texts::kNoConnection;
            break;
        case '6':
            d.MENSAJE = texts::kNoDialTone;
            break;
        case '7':
            d.MENSAJE = texts::kLineBusy;
            break;
        default:
            break;
    }
}

// One line of a caller report. The first number of a chunk counts; a name
// may come before or after it. A report that follows a finished one starts a
// new call's data.
void actOnCallerLine(CallerLine report, QStringView line, TerminalData& d, LineView& view,
                     PollState& state) {
    if (state.numberTaken) report.number.reset();
    // A reason the line's own letters do not give is no report at all.
    if (report.number && !report.number->isPresent() &&
        !statusTextForAbsence(report.number->absence))
        report.number.reset();
    if (!report.saysAnything()) return;

    if (!state.callerSeen && d.caller.numberReported) d.caller.clear();
    state.callerSeen = true;
    d.caller.merge(report);
    if (!report.number) return;

    state.numberTaken = true;
    if (report.number->isPresent()) {
        d.POSICION = qint32(line.indexOf(kNumberMark)) + 1;
        d.NUMEROENTRANTE = report.number->text;
        d.MENSAJE = texts::kCallFromNumber + d.NUMEROENTRANTE.text();
    } else {
        d.POSICION = 0;
        d.NUMEROENTRANTE.clear();
        d.MENSAJE = *statusTextForAbsence(report.number->absence);
    }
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
    QString text = glo.PUERTOMODEM.text();
    text += QLatin1Char(':');
    text += glo.VELOCIDADMODEM.trimmed();
    text += QLatin1Char(',');
    text += glo.PARIDADMODEM.text().toLower();
    text += QLatin1Char(',');
    text += QString::number(glo.BITDATOSMODEM);
    text += QLatin1Char(',');
    text += glo.BITPARADAMODEM.text();
    return text.left(decltype(TerminalData::CONFIGPUERTO)::capacity);
}

QByteArray dialCommand(const GlobalSettings& glo, const FixedText<12>& number) {
    const bool pulse = glo.TIPOMARCADO == 1;
    QString command = pulse ? QStringLiteral("ATDP") : QStringLiteral("ATDT");
    const QString prefix = trimBlanks(controlsToBlanks(glo.NOCOMMUTADOR.text()));
    if (!prefix.isEmpty()) {
        command += prefix;
        command += QLatin1Char(',');
    }
    command += controlsToBlanks(number.text());
    if (!pulse) command += QLatin1Char(';');
    command += QLatin1Char('\r');
    return command.toLatin1();
}

std::optional<QString> callerNumberOnLine(QStringView line) {
    const qsizetype mark = line.indexOf(kNumberMark);
    if (mark < 0) return std::nullopt;

    // Control characters are dropped, not blanked: they are no part of any number
    // and must never reach the status line.
    QString rest;
    rest.reserve(line.size() - mark);
    for (QChar c : line.sliced(mark + kNumberMark.size()))
        if (!isControl(c)) rest += c;

    qsizetype i = 0;
    while (i < rest.size() && isBlank(rest[i])) ++i;
    if (i < rest.size() && (rest[i] == QLatin1Char('=') || rest[i] == QLatin1Char(':'))) ++i;
    while (i < rest.size() && isBlank(rest[i])) ++i;

    const QString number = rest.mid(i, decltype(TerminalData::NUMEROENTRANTE)::capacity);
    if (number.isEmpty()) return std::nullopt;
    return number;
}

void setUpLine(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view) {
    d.CONFIGPUERTO = portSettingsText(glo);
    d.PUERTO = port.NewPort(d.CONFIGPUERTO.trimmed());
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
    d.MENSAJE = texts::kModemGone;
    const SetUpSequence::Step step = d.setUp.abandon();
    if (step.timerMs) view.startSetUpTimer(*step.timerMs);
    view.redisplay();
}

void modemBack(TerminalData& d, qint32 handle, SerialLine& port, LineView& view) {
    d.PUERTO = handle;
    setUpModemAgain(d, port, view);
    d.MENSAJE = texts::kWaiting;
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
    // or without line ends before them: each line is taken on its own, in order.
    PollState state;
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

    // A full log takes nothing more.
    const bool full = d.RESPUESTA.used().size() == decltype(d.RESPUESTA)::capacity &&
                      d.RESPUESTA.text().front() != QLatin1Char(' ');
    if (!full && !chunk.isEmpty()) {
        const QStringView held = blanksTrimmed(d.RESPUESTA.used());
        QString log;
        log.reserve(held.size() + chunk.size());
        log.append(held).append(chunk);
        d.RESPUESTA = log;
    }
    view.redisplay();
    return true;
}

void dial(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view) {
    const QString number = controlsToBlanks(d.NOTELEFONO.text());
    if (textToNumber(number) == 0) {
        view.selectNumberEntry();
        return;
    }
    d.COMANDO = QString::fromLatin1(dialCommand(glo, d.NOTELEFONO));
    if (!writeCommand(d, port)) {
        view.showErrorBox(texts::kCannotWrite);
        return;
    }
    d.MENSAJE = texts::kDialing + trimBlanks(number);
    d.COMANDO.clear();
    view.setDialEnabled(false);
}

void hangUp(TerminalData& d, SerialLine& port, LineView& view) {
    d.NUMERORECIBIDO = 0;
    d.caller.clear();
    d.COMANDO = QStringLiteral("ATH\r");
    if (!writeCommand(d, port)) {
        view.showErrorBox(texts::kCannotWrite);
        return;
    }
    d.MENSAJE = texts::kWaiting;
    d.COMANDO.clear();
    view.setDialEnabled(true);
    view.selectNumberEntry();
}

void closeLine(TerminalData& d, SerialLine& port) { port.ClosePort(d.PUERTO); }

}  // namespace lineko
