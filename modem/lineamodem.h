#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

#include "fixedtext.h"
#include "glo.h"
#include "serialline.h"

namespace lineko {

// The data of the main window procedure that the modem line works on.
struct DatosTerminal {
    static constexpr int kBufferSize = 1024;

    FixedText<12> NOTELEFONO;
    FixedText<50> MENSAJE;
    FixedText<1024> RESPUESTA;
    FixedText<256> COMANDO;
    QByteArray LECTURA = QByteArray(kBufferSize, ' ');
    FixedText<20> CONFIGPUERTO;
    qint32 PUERTO = 0;
    qint32 ESCRITOS = 0;
    qint32 LEIDOS = 0;
    qint32 POSICION = 0;
    FixedText<12> NUMEROENTRANTE;
    quint8 NUMERORECIBIDO = 0;
    qint32 CAMPO = 0;
};

// What the modem line asks of the main window. The window implements it; the
// tests record the calls.
class LineView {
public:
    virtual ~LineView() = default;
    // The error box: caption " Error...!", the question-mark icon, one sentence.
    virtual void showErrorBox(const QString& text) = 0;
    // Moves the input focus to the number entry.
    virtual void selectNumberEntry() = 0;
    virtual void setDialEnabled(bool enabled) = 0;
    virtual void enableHangUp() = 0;
    // A ring: posts the restore request and takes the tray icon away.
    virtual void restoreForRing() = 0;
    // Refreshes every control from its variable.
    virtual void redisplay() = 0;
};

// The texts of the line, as the user reads them.
namespace textos {
inline const QString kNoAbrir = QStringLiteral("NO se pudo Abrir el Puerto.");
inline const QString kNoEscribir = QStringLiteral("NO se pudo Escribir en el Puerto.");
inline const QString kLlamadaDelNumero = QStringLiteral("Llamada Entrante del Número: ");
inline const QString kSinNumero = QStringLiteral("Llamada Entrante... Número NO Enviado!");
inline const QString kSinComunicacion = QStringLiteral("NO se Obtuvo Comunicación.");
inline const QString kSinTono = QStringLiteral("NO Hay tono de Marcado, revise la conexión...!");
inline const QString kOcupada = QStringLiteral("Linea Ocupada.");
inline const QString kMarcando = QStringLiteral("Marcando Número Telefonico: ");
inline const QString kEsperando = QStringLiteral("Esperando Acción...");
}  // namespace textos

// Pure pieces of the line, each a rule of its own.

// The port settings text, such as "Com1:9600,n,8,1", cut to 20 characters.
QString construirConfigPuerto(const Globales& glo);
// The dial command up to and including its carriage return. Control characters
// in the number or the prefix go out as blanks, so the command cannot end early.
QByteArray construirComandoMarcado(const Globales& glo, const FixedText<12>& numero);
// The caller's number on one line of what the modem sent (no line ends in it):
// what follows the first "NMBR", past blanks, one "=" or ":" and blanks again,
// with control characters dropped, cut to 12. nullopt when the line holds no
// "NMBR" or nothing follows it.
std::optional<QString> cortarNumero(QStringView line);

// Line set-up: opens the port from the settings and sends the two
// initialisation commands. Runs before the main window opens.
void PrepararLinea(DatosTerminal& d, const Globales& glo, SerialLine& port, LineView& view);
// One poll: reads the port and acts on what came, line by line, in order.
void Sondear(DatosTerminal& d, SerialLine& port, LineView& view);
// The dial button.
void Marcar(DatosTerminal& d, const Globales& glo, SerialLine& port, LineView& view);
// The hang-up button.
void Colgar(DatosTerminal& d, SerialLine& port, LineView& view);
// The exit button's part on the line: closes the port.
void CerrarLinea(DatosTerminal& d, SerialLine& port);

}  // namespace lineko
