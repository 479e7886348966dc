#include "modem/modemline.h"

#include "app/runtime/numbers.h"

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
    const int count = int(trimBlanks(command).size());
    d.ESCRITOS =
        port.WritePort(d.PUERTO, decltype(d.COMANDO)::capacity, command.toLatin1(), count);
    return d.ESCRITOS >= 0;
}

// What one poll has done so far with the lines of its chunk.
struct PollState {
    bool rang = false;
    bool numberTaken = false;
};

// A line that starts with a digit is a numeric result code and only its first
// digit counts, even if "NMBR" follows it ("2NMBR..." is a ring whose line end
// got lost, not a report). Caller reports are words ("DATE", "NMBR", ...), so
// only lines that start otherwise are searched for the number.
void actOnLine(QStringView line, TerminalData& d, LineView& view, PollState& state) {
    const QChar first = line.front();
    if (first >= QLatin1Char('0') && first <= QLatin1Char('9')) {
        switch (first.toLatin1()) {
            case '2':
                // Restoring the window twice gains nothing; a burst full of rings
                // should not queue a restore request for each.
                if (!state.rang) view.restoreForRing();
                state.rang = true;
                if (d.NUMERORECIBIDO == 0) d.MENSAJE = texts::kNumberNotSent;
                d.caller.clear();
                view.ringHeard();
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
        return;
    }
    if (const std::optional<CallerLine> report = callerReportOnLine(line)) {
        d.caller.merge(*report);
        view.callerReported(d.caller);
    }
    if (state.numberTaken) return;
    const std::optional<QString> number = callerNumberOnLine(line);
    if (!number) return;
    state.numberTaken = true;
    d.POSICION = qint32(line.indexOf(kNumberMark)) + 1;
    d.NUMEROENTRANTE = *number;
    d.MENSAJE = texts::kCallFromNumber + d.NUMEROENTRANTE.text();
    d.NUMERORECIBIDO = 1;
    view.enableHangUp();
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
    for (QChar c : line.mid(mark + kNumberMark.size()))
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
    d.COMANDO = QStringLiteral("ATV0\r");
    if (!writeCommand(d, port)) view.showErrorBox(texts::kCannotWrite);
    d.COMANDO = QStringLiteral("AT #CID=2 S0=255\r");
    if (!writeCommand(d, port)) view.showErrorBox(texts::kCannotWrite);
    d.COMANDO.clear();
}

bool pollLine(TerminalData& d, SerialLine& port, LineView& view) {
    d.LECTURA = port.ReadPort(d.PUERTO, TerminalData::kBufferSize);
    d.LEIDOS = qint32(d.LECTURA.size());
    if (d.LEIDOS <= 0) return false;

    // Latin-1 maps every byte to one character, so the log keeps what came.
    const QString chunk = trimBlanks(QString::fromLatin1(d.LECTURA));

    // A modem may send several results and its caller report in one burst, with
    // or without line ends before them: each line is taken on its own, in order.
    PollState state;
    const QStringView text(chunk);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            continue;
        if (i > start) actOnLine(text.mid(start, i - start), d, view, state);
        start = i + 1;
    }

    // A full log takes nothing more.
    const bool full = d.RESPUESTA.used().size() == decltype(d.RESPUESTA)::capacity &&
                      d.RESPUESTA.text().front() != QLatin1Char(' ');
    if (!full && !chunk.isEmpty()) d.RESPUESTA = d.RESPUESTA.trimmed() + chunk;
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
