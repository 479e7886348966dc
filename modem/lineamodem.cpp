#include "lineamodem.h"

#include "numbers.h"

namespace lineko {

namespace {

constexpr QStringView kMarcaNumero = u"NMBR";

bool esControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

bool esBlanco(QChar c) { return c == QLatin1Char(' '); }

// A control character in a dial string would end the command early (a carriage
// return lets a second command through) or reach the modem as something else.
// A blank stands in for it: the modem skips blanks and the entry keeps its 12
// places.
QString controlesABlancos(QStringView text) {
    QString out = text.toString();
    for (QChar& c : out)
        if (esControl(c)) c = QLatin1Char(' ');
    return out;
}

// The command in COMANDO goes out up to and including its carriage return: every
// command starts with "AT" and ends in "\r", so its length less the outer blanks
// is exactly that.
bool escribirComando(DatosTerminal& d, SerialLine& port) {
    const QString& comando = d.COMANDO.text();
    const int cuenta = int(trimBlanks(comando).size());
    d.ESCRITOS =
        port.WritePort(d.PUERTO, decltype(d.COMANDO)::capacity, comando.toLatin1(), cuenta);
    return d.ESCRITOS >= 0;
}

// What one poll has done so far with the lines of its chunk.
struct EstadoSondeo {
    bool timbro = false;
    bool numeroTomado = false;
};

// A line that starts with a digit is a numeric result code and only its first
// digit counts, even if "NMBR" follows it ("2NMBR..." is a ring whose line end
// got lost, not a report). Caller reports are words ("DATE", "NMBR", ...), so
// only lines that start otherwise are searched for the number.
void interpretarLinea(QStringView linea, DatosTerminal& d, LineView& view, EstadoSondeo& estado) {
    const QChar primero = linea.front();
    if (primero >= QLatin1Char('0') && primero <= QLatin1Char('9')) {
        switch (primero.toLatin1()) {
            case '2':
                // Restoring the window twice gains nothing; a burst full of rings
                // should not queue a restore request for each.
                if (!estado.timbro) view.restoreForRing();
                estado.timbro = true;
                if (d.NUMERORECIBIDO == 0) d.MENSAJE = textos::kSinNumero;
                break;
            case '3':
                view.selectNumberEntry();
                view.setDialEnabled(true);
                d.MENSAJE = textos::kSinComunicacion;
                break;
            case '6':
                d.MENSAJE = textos::kSinTono;
                break;
            case '7':
                d.MENSAJE = textos::kOcupada;
                break;
            default:
                break;
        }
        return;
    }
    if (estado.numeroTomado) return;
    const std::optional<QString> numero = cortarNumero(linea);
    if (!numero) return;
    estado.numeroTomado = true;
    d.POSICION = qint32(linea.indexOf(kMarcaNumero)) + 1;
    d.NUMEROENTRANTE = *numero;
    d.MENSAJE = textos::kLlamadaDelNumero + d.NUMEROENTRANTE.text();
    d.NUMERORECIBIDO = 1;
    view.enableHangUp();
}

}  // namespace

QString construirConfigPuerto(const Globales& glo) {
    QString texto = glo.PUERTOMODEM.text();
    texto += QLatin1Char(':');
    texto += glo.VELOCIDADMODEM.trimmed();
    texto += QLatin1Char(',');
    texto += glo.PARIDADMODEM.text().toLower();
    texto += QLatin1Char(',');
    texto += QString::number(glo.BITDATOSMODEM);
    texto += QLatin1Char(',');
    texto += glo.BITPARADAMODEM.text();
    return texto.left(decltype(DatosTerminal::CONFIGPUERTO)::capacity);
}

QByteArray construirComandoMarcado(const Globales& glo, const FixedText<12>& numero) {
    const bool pulsos = glo.TIPOMARCADO == 1;
    QString comando = pulsos ? QStringLiteral("ATDP") : QStringLiteral("ATDT");
    const QString prefijo = trimBlanks(controlesABlancos(glo.NOCOMMUTADOR.text()));
    if (!prefijo.isEmpty()) {
        comando += prefijo;
        comando += QLatin1Char(',');
    }
    comando += controlesABlancos(numero.text());
    if (!pulsos) comando += QLatin1Char(';');
    comando += QLatin1Char('\r');
    return comando.toLatin1();
}

std::optional<QString> cortarNumero(QStringView line) {
    const qsizetype marca = line.indexOf(kMarcaNumero);
    if (marca < 0) return std::nullopt;

    // Control characters are dropped, not blanked: they are no part of any number
    // and must never reach the status line.
    QString resto;
    resto.reserve(line.size() - marca);
    for (QChar c : line.mid(marca + kMarcaNumero.size()))
        if (!esControl(c)) resto += c;

    qsizetype i = 0;
    while (i < resto.size() && esBlanco(resto[i])) ++i;
    if (i < resto.size() && (resto[i] == QLatin1Char('=') || resto[i] == QLatin1Char(':'))) ++i;
    while (i < resto.size() && esBlanco(resto[i])) ++i;

    const QString numero = resto.mid(i, decltype(DatosTerminal::NUMEROENTRANTE)::capacity);
    if (numero.isEmpty()) return std::nullopt;
    return numero;
}

void PrepararLinea(DatosTerminal& d, const Globales& glo, SerialLine& port, LineView& view) {
    d.CONFIGPUERTO = construirConfigPuerto(glo);
    d.PUERTO = port.NewPort(d.CONFIGPUERTO.trimmed());
    if (d.PUERTO < 0) {
        view.showErrorBox(textos::kNoAbrir);
        return;
    }
    d.COMANDO = QStringLiteral("ATV0\r");
    if (!escribirComando(d, port)) view.showErrorBox(textos::kNoEscribir);
    d.COMANDO = QStringLiteral("AT #CID=2 S0=255\r");
    if (!escribirComando(d, port)) view.showErrorBox(textos::kNoEscribir);
    d.COMANDO.clear();
}

void Sondear(DatosTerminal& d, SerialLine& port, LineView& view) {
    d.LEIDOS = port.ReadPort(d.PUERTO, DatosTerminal::kBufferSize, d.LECTURA, 0);
    if (d.LEIDOS <= 0) return;

    // Latin-1 maps every byte to one character, so the log keeps what came.
    const QString trozo =
        trimBlanks(QString::fromLatin1(d.LECTURA.left(DatosTerminal::kBufferSize)));

    // A modem may send several results and its caller report in one burst, with
    // or without line ends before them: each line is taken on its own, in order.
    EstadoSondeo estado;
    const QStringView texto(trozo);
    qsizetype inicio = 0;
    for (qsizetype i = 0; i <= texto.size(); ++i) {
        if (i < texto.size() && texto[i] != QLatin1Char('\r') && texto[i] != QLatin1Char('\n'))
            continue;
        if (i > inicio) interpretarLinea(texto.mid(inicio, i - inicio), d, view, estado);
        inicio = i + 1;
    }

    d.RESPUESTA = d.RESPUESTA.trimmed() + trozo;
    view.redisplay();
}

void Marcar(DatosTerminal& d, const Globales& glo, SerialLine& port, LineView& view) {
    const QString numero = controlesABlancos(d.NOTELEFONO.text());
    if (textToNumber(numero) == 0) {
        view.selectNumberEntry();
        return;
    }
    d.COMANDO = QString::fromLatin1(construirComandoMarcado(glo, d.NOTELEFONO));
    if (!escribirComando(d, port)) {
        view.showErrorBox(textos::kNoEscribir);
        return;
    }
    d.MENSAJE = textos::kMarcando + trimBlanks(numero);
    d.COMANDO.clear();
    view.setDialEnabled(false);
}

void Colgar(DatosTerminal& d, SerialLine& port, LineView& view) {
    d.NUMERORECIBIDO = 0;
    d.COMANDO = QStringLiteral("ATH\r");
    if (!escribirComando(d, port)) {
        view.showErrorBox(textos::kNoEscribir);
        return;
    }
    d.MENSAJE = textos::kEsperando;
    d.COMANDO.clear();
    view.setDialEnabled(true);
    view.selectNumberEntry();
}

void CerrarLinea(DatosTerminal& d, SerialLine& port) { port.ClosePort(d.PUERTO); }

}  // namespace lineko
