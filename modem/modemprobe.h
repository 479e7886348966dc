#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QSerialPort;
class QTimer;

namespace lineko {

// One serial device worth probing.
struct ProbeCandidate {
    QString path;    // what the user would write in [Ports]: the by-id link where one
                     // names this device, else the device's own path
    QString device;  // the device itself, links resolved

    friend bool operator==(const ProbeCandidate& a, const ProbeCandidate& b) {
        return a.path == b.path && a.device == b.device;
    }
};

// The serial devices under `devRoot` ("/dev" on a real system; tests point it at
// a scratch folder): serial/by-id/*, ttyACM*, ttyUSB*, and ttyS0..ttyS8, which
// Com1..Com9 stand for. Only paths that exist; a device reached by several of
// them is listed once, under its by-id name when it has one. Sorted by path.
QList<ProbeCandidate> probeCandidates(const QString& devRoot = QStringLiteral("/dev"));

// Whether one line of a modem's answer to "AT" is its OK, in words or as the
// number 0. The echoed command is not.
bool isOkAnswer(const QByteArray& answer);

// Where the system tells who holds a device: the real system's by default;
// tests point both at scratch folders.
struct DeviceUseSources {
    QString devRoot = QStringLiteral("/dev");  // the devices, as probeCandidates() takes it
    QString systemRoot = QStringLiteral("/");  // lock folders, utmp, the console, /proc
};

// What tells that another program holds a device.
enum class HeldBy {
    Nobody,
    LockFile,       // a UUCP lock file ("LCK..ttyUSB0") of a live process
    LoginTerminal,  // a login prompt or a session on it (utmp)
    Console,        // the system console
    OpenFile,       // a process has it open (/proc/*/fd)
};

// The devices other programs hold, as far as the system tells, read once:
// - UUCP lock files in the usual folders, as QSerialPort (named after the path
//   it opened, "/" as "_") and other serial programs (named after the device)
//   write them. A lock whose process has ended, or whose pid now belongs to
//   another program (QSerialPort writes the program's name too), is stale and
//   holds nothing; one whose pid cannot be read holds the device.
// - Login terminals: utmp's entries for a getty or a session whose process lives.
// - The system console (/sys/class/tty/console/active).
// - Files processes have open, from /proc/*/fd. Only our own user's processes
//   can be seen there, so this alone would not do.
// Whether a process lives is always asked of the running system. This process
// itself is no other program.
class DeviceHolders {
public:
    static DeviceHolders read(const DeviceUseSources& sources = {});

    // Who holds the device at `path` (links followed, every name it has under
    // the device folder considered); `why`, when given, names what told it.
    HeldBy heldBy(const QString& path, QString* why = nullptr) const;

private:
    QStringList namesOf(const QString& device, const QString& path) const;

    DeviceUseSources sources_;
    QHash<QString, QString> locks_;              // name after "LCK.." -> the lock file
    QHash<QString, QString> logins_;             // utmp's line ("ttyS0", "pts/3") -> why
    QSet<QString> consoles_;                     // "ttyS0"
    QHash<QString, QString> openFiles_;          // what a process has open -> its fd
    QHash<QString, QStringList> linksByDevice_;  // device -> the links to it in devRoot
};

// Asks each candidate "AT\r" at one speed, all at once, and waits at most the
// timeout for each OK. Nothing blocks: the answers come through the event loop,
// and the line goes on meanwhile.
class ModemProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 1000;

    enum class Outcome {
        Answered,          // it said OK
        NoAnswer,          // nothing like OK within the timeout
        InUse,             // the program's own open port
        HeldElsewhere,     // another program holds it: never opened
        PermissionDenied,  // the user may not open it (not in the dialout group)
        CannotOpen,        // any other reason; see detail
    };
    struct Result {
        ProbeCandidate candidate;
        Outcome outcome = Outcome::NoAnswer;
        // The system's words when it could not be opened; what told that
        // another program holds it.
        QString detail;
    };

    explicit ModemProbe(QObject* parent = nullptr);
    ~ModemProbe() override;

    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    // Where start() asks who holds a device.
    void setSources(const DeviceUseSources& sources) { sources_ = sources; }

    // Probes the candidates at `baudRate` (8 data bits, no parity, 1 stop bit).
    // The device that `inUsePath` names (after links are resolved) is not opened:
    // it is reported as InUse. Nor is one another program holds (DeviceHolders):
    // HeldElsewhere. A probe still running is cancelled first.
    void start(const QList<ProbeCandidate>& candidates, qint32 baudRate,
               const QString& inUsePath = QString());
    bool isRunning() const { return pending_ > 0; }
    // Closes every port; no signal follows.
    void cancel();

signals:
    void deviceProbed(const lineko::ModemProbe::Result& result);
    // Every candidate, in the order given.
    void finished(const QList<lineko::ModemProbe::Result>& results);

private:
    struct Probe {
        Result result;
        QSerialPort* port = nullptr;
        QTimer* timer = nullptr;
        QByteArray answer;
        bool done = false;
    };

    void finish(int index, Outcome outcome, const QString& detail = QString());
    void onReadyRead(int index);

    int timeoutMs_ = kDefaultTimeoutMs;
    DeviceUseSources sources_;
    // Outcomes queued for a probe that has since been cancelled are dropped.
    quint64 generation_ = 0;
    QList<Probe> probes_;
    int pending_ = 0;
};

}  // namespace lineko

Q_DECLARE_METATYPE(lineko::ModemProbe::Result)
