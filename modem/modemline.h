#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

#include "app/runtime/fixedtext.h"
#include "settings/glo.h"
#include "modem/serialline.h"

namespace lineko {

// The data of the main window procedure that the modem line works on.
struct TerminalData {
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
namespace texts {
inline const QString kCannotOpen = QStringLiteral("NO se pudo Abrir el Puerto.");
inline const QString kCannotWrite = QStringLiteral("NO se pudo Escribir en el Puerto.");
inline const QString kCallFromNumber = QStringLiteral("Llamada Entrante del Número: ");
inline const QString kNumberNotSent = QStringLiteral("Llamada Entrante... Número NO Enviado!");
inline const QString kNoConnection = QStringLiteral("NO se Obtuvo Comunicación.");
inline const QString kNoDialTone = QStringLiteral("NO Hay tono de Marcado, revise la conexión...!");
inline const QString kLineBusy = QStringLiteral("Linea Ocupada.");
inline const QString kDialing = QStringLiteral("Marcando Número Telefonico: ");
inline const QString kWaiting = QStringLiteral("Esperando Acción...");
}  // namespace texts

// Pure pieces of the line, each a rule of its own.

// The port settings text, such as "Com1:9600,n,8,1", cut to 20 characters.
QString portSettingsText(const GlobalSettings& glo);
// The dial command up to and including its carriage return. Control characters
// in the number or the prefix go out as blanks, so the command cannot end early.
QByteArray dialCommand(const GlobalSettings& glo, const FixedText<12>& number);
// The caller's number on one line of what the modem sent (no line ends in it):
// what follows the first "NMBR", past blanks, one "=" or ":" and blanks again,
// with control characters dropped, cut to 12. nullopt when the line holds no
// "NMBR" or nothing follows it.
std::optional<QString> callerNumberOnLine(QStringView line);

// Line set-up: opens the port from the settings and sends the two
// initialisation commands. Runs before the main window opens.
void setUpLine(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view);
// One poll: reads the port and acts on what came, line by line, in order.
void pollLine(TerminalData& d, SerialLine& port, LineView& view);
// The dial button.
void dial(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view);
// The hang-up button.
void hangUp(TerminalData& d, SerialLine& port, LineView& view);
// The exit button's part on the line: closes the port.
void closeLine(TerminalData& d, SerialLine& port);

}  // namespace lineko
