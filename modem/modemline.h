#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/globalsettings.h"
#include "modem/callerid.h"
#include "modem/callframing.h"
#include "modem/serialline.h"
#include "modem/setupcommands.h"

namespace lineko {

// The data of the main window procedure that the modem line works on. Each
// text keeps to its limit where the line sets it, and holds no trailing blanks.
struct TerminalData {
    // The most one read of the port brings.
    static constexpr int kBufferSize = 1024;
    static constexpr int kStatusLength = 50;        // MENSAJE
    static constexpr int kLogLength = 1024;         // RESPUESTA: its first 1024 characters
    static constexpr int kCommandLength = 256;      // COMANDO
    static constexpr int kPortSettingsLength = 20;  // CONFIGPUERTO

    QString NOTELEFONO;         // the number the user typed, at most kNumberLength
    QString MENSAJE;            // the status line
    QString RESPUESTA;          // the log of what the modem sent (a hidden control)
    QByteArray COMANDO;         // the command being written to the modem
    QByteArray LECTURA;         // what the last read of the port brought
    QString CONFIGPUERTO;       // the port settings text, such as "Com1:9600,n,8,1"
    qint32 PUERTO = 0;          // the port handle; negative when the port did not open
    qint32 ESCRITOS = 0;        // the result of the last write (only its sign counts)
    qint32 LEIDOS = 0;          // how many bytes the last read brought
    qint32 POSICION = 0;        // where "NMBR" began on its line, counted from 1
    QString NUMEROENTRANTE;     // the caller's number, at most kNumberLength
    quint8 NUMERORECIBIDO = 0;  // 1 once the call's number was shown; 0 at a hang-up, a new call
    qint32 CAMPO = 0;           // the control the Enter handling works on

    // The line's own, for modems of every kind.
    CallerData caller;             // the call's caller, gathered over all its reads (see pollLine)
    CallFraming calls;             // which call a ring or a report line belongs to
    QString modemInit;             // the user's own set-up command ("[Modem] Init")
    SetUpSequence setUp;           // the modem's set-up under way, or held back by its limit
    const Clock* clock = nullptr;  // what the set-up and the calls go by; null: the system's
    // The answers to commands someone else sends on the line (the screening's
    // hang-up): a line it takes is theirs, and is not acted on as a result.
    // Null: every line is the line's own.
    std::function<bool(QStringView line)> lineTaker;
    // A result in words was taken meanwhile: the modem may have lost its
    // settings (see linesTakenEnd).
    bool wordsWhileTaken = false;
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
    // The set-up waits for the modem: setUpTimerRanOut() is wanted once, `ms`
    // milliseconds from now. A later call replaces the earlier one, and
    // SetUpSequence::kNoTimer takes it back. Without it a wait ends at the next
    // line that comes after its time.
    virtual void startSetUpTimer(int ms) { Q_UNUSED(ms); }

    // For those who follow the calls (the history); nothing by default.
    // A ring was heard: once per read that holds one or more rings, before the
    // read's later lines are acted on.
    virtual void ringHeard() {}
    // A read held caller-report lines: called once, after all its lines, with
    // everything known of that call's caller so far (see TerminalData::caller).
    virtual void callerReported(const CallerData& caller) { Q_UNUSED(caller); }
    // The call's number, or why it has none, has just become known: called
    // once a call, after callerReported() of the read that brought it.
    virtual void callerNumberCame(const CallerData& caller) { Q_UNUSED(caller); }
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
inline const QString kModemGone = QStringLiteral("Módem Desconectado...");
}  // namespace texts

// Pure pieces of the line, each a rule of its own.

// The port settings text, such as "Com1:9600,n,8,1", cut to 20 characters.
QString portSettingsText(const GlobalSettings& glo);
// The dial command up to and including its carriage return, with the number
// blank-padded to its 12 places. Control characters in the number or the prefix
// go out as blanks, so the command cannot end early.
QByteArray dialCommand(const GlobalSettings& glo, QStringView number);
// What the log holds once `chunk` is added: its first kLogLength characters,
// without blanks at either end; a full log takes nothing more.
void appendToLog(QString& log, QStringView chunk);

// Line set-up: opens the port from the settings and starts the modem's set-up
// (SetUpSequence, with the user's own command, d.modemInit). Only the first two
// commands show a box when they cannot be written. Runs before the main window
// opens, and returns without waiting for the modem: what follows the user's own
// command goes out once the modem has answered it, as the line brings that.
void setUpLine(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view);
// Starts the set-up again, quietly: for a modem that came back. Each write's
// failure goes unreported.
void setUpModemAgain(TerminalData& d, SerialLine& port, LineView& view);
// The set-up's timer (LineView::startSetUpTimer) ran out.
void setUpTimerRanOut(TerminalData& d, SerialLine& port, LineView& view);
// The modem has gone away (unplugged): the status line says so, and its set-up
// waits no more.
void modemGone(TerminalData& d, LineView& view);
// The modem is back behind `handle`: it is set up as at start, quietly, and the
// line waits for what comes.
void modemBack(TerminalData& d, qint32 handle, SerialLine& port, LineView& view);
// One read of the port, acting on what came line by line, in order, at the time
// of the read. Report lines add to the caller of the call they belong to
// (TerminalData::caller), over as many reads as the report takes: a later line
// adds what is not known yet and never changes what is. True when something
// came: more may be ready, so the caller reads again.
bool pollLine(TerminalData& d, SerialLine& port, LineView& view);
// A line that is no modem (a call feed from another desk) tells of its calls
// as events: each is acted on as the modem's own ring or caller report, at the
// time it comes. The feed is gone with modemGone(), and back with feedBack(),
// which sends no set-up.
void feedRing(TerminalData& d, LineView& view);
// Everything the feed knows of the call's caller (its number, or why there is
// none, and the name).
void feedCaller(TerminalData& d, const CallerData& caller, LineView& view);
void feedBack(TerminalData& d, LineView& view);
// Puts `text` on the status line, cut as the line cuts its own.
void setStatusLine(TerminalData& d, const QString& text);
// Whoever took lines (TerminalData::lineTaker) is done with the line: a
// modem that answered it in words is set up again, quietly, as it would have
// been had the line read those answers itself.
void linesTakenEnd(TerminalData& d, SerialLine& port, LineView& view);
// The dial button.
void dial(TerminalData& d, const GlobalSettings& glo, SerialLine& port, LineView& view);
// The hang-up button.
void hangUp(TerminalData& d, SerialLine& port, LineView& view);
// The exit button's part on the line: closes the port.
void closeLine(TerminalData& d, SerialLine& port);

}  // namespace lineko
