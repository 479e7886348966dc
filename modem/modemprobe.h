#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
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
        InUse,             // the program's own open port, or another program holds it
        PermissionDenied,  // the user may not open it (not in the dialout group)
        CannotOpen,        // any other reason; see detail
    };
    struct Result {
        ProbeCandidate candidate;
        Outcome outcome = Outcome::NoAnswer;
        QString detail;  // the system's words when it could not be opened
    };

    explicit ModemProbe(QObject* parent = nullptr);
    ~ModemProbe() override;

    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

    // Probes the candidates at `baudRate` (8 data bits, no parity, 1 stop bit).
    // The device that `inUsePath` names (after links are resolved) is not opened:
    // it is reported as InUse. A probe still running is cancelled first.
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
    // Outcomes queued for a probe that has since been cancelled are dropped.
    quint64 generation_ = 0;
    QList<Probe> probes_;
    int pending_ = 0;
};

}  // namespace lineko

Q_DECLARE_METATYPE(lineko::ModemProbe::Result)
