#include "modem/modemprobe.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSerialPort>
#include <QTimer>

namespace lineko {

QList<ProbeCandidate> probeCandidates(const QString& devRoot) {
    const QDir dev(devRoot);
    // The by-id links first, so that their names win over the bare devices.
    QStringList paths;
    const QDir byId(dev.filePath(QStringLiteral("serial/by-id")));
    for (const QFileInfo& info :
         byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        paths << info.filePath();
    for (const QFileInfo& info :
         dev.entryInfoList({QStringLiteral("ttyACM*"), QStringLiteral("ttyUSB*")},
                           QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        paths << info.filePath();
    for (int n = 0; n < 9; ++n) paths << dev.filePath(QStringLiteral("ttyS%1").arg(n));

    QMap<QString, ProbeCandidate> byDevice;
    for (const QString& path : paths) {
        const QString device = QFileInfo(path).canonicalFilePath();
        if (device.isEmpty() || byDevice.contains(device)) continue;  // gone, or named already
        byDevice.insert(device, ProbeCandidate{path, device});
    }
    QList<ProbeCandidate> candidates = byDevice.values();
    std::sort(candidates.begin(), candidates.end(),
              [](const ProbeCandidate& a, const ProbeCandidate& b) { return a.path < b.path; });
    return candidates;
}

bool isOkAnswer(const QByteArray& answer) {
    for (const QByteArray& line : answer.split('\r')) {
        const QByteArray word = line.trimmed();
        if (word == "OK" || word == "0") return true;
    }
    // "\n" alone also ends lines on some modems.
    for (const QByteArray& line : answer.split('\n'))
        if (line.trimmed() == "OK") return true;
    return false;
}

ModemProbe::ModemProbe(QObject* parent) : QObject(parent) { qRegisterMetaType<Result>(); }

ModemProbe::~ModemProbe() { cancel(); }

void ModemProbe::cancel() {
    for (Probe& p : probes_) {
        delete p.timer;
        if (p.port) {
            p.port->disconnect(this);
            p.port->close();
            delete p.port;
        }
    }
    probes_.clear();
    pending_ = 0;
    ++generation_;
}

void ModemProbe::start(const QList<ProbeCandidate>& candidates, qint32 baudRate,
                       const QString& inUsePath) {
    cancel();
    const quint64 generation = generation_;
    const QString inUse =
        inUsePath.isEmpty() ? QString() : QFileInfo(inUsePath).canonicalFilePath();
    probes_.resize(candidates.size());
    pending_ = int(candidates.size());
    if (pending_ == 0) {
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_) emit finished({});
        });
        return;
    }
    for (int i = 0; i < candidates.size(); ++i) {
        Probe& p = probes_[i];
        p.result.candidate = candidates[i];
        if (!inUse.isEmpty() && QFileInfo(candidates[i].path).canonicalFilePath() == inUse) {
            // Reported once the event loop runs, like every other outcome.
            QTimer::singleShot(0, this, [this, i, generation] {
                if (generation == generation_) finish(i, Outcome::InUse);
            });
            continue;
        }
        p.port = new QSerialPort(this);
        p.port->setPortName(candidates[i].path);
        if (!p.port->open(QIODevice::ReadWrite)) {
            const QSerialPort::SerialPortError error = p.port->error();
            const QString detail = p.port->errorString();
            // QSerialPort says PermissionError both for a device the user may not
            // open and for one another program holds (its lock file).
            const QByteArray name = QFile::encodeName(candidates[i].path);
            Outcome outcome = Outcome::CannotOpen;
            if (error == QSerialPort::PermissionError)
                outcome = ::access(name.constData(), R_OK | W_OK) != 0 ? Outcome::PermissionDenied
                                                                       : Outcome::InUse;
            QTimer::singleShot(0, this, [this, i, generation, outcome, detail] {
                if (generation == generation_) finish(i, outcome, detail);
            });
            continue;
        }
        p.port->setBaudRate(baudRate);
        p.port->setDataBits(QSerialPort::Data8);
        p.port->setParity(QSerialPort::NoParity);
        p.port->setStopBits(QSerialPort::OneStop);
        connect(p.port, &QSerialPort::readyRead, this, [this, i] { onReadyRead(i); });
        p.timer = new QTimer(this);
        p.timer->setSingleShot(true);
        connect(p.timer, &QTimer::timeout, this, [this, i] { finish(i, Outcome::NoAnswer); });
        p.timer->start(timeoutMs_);
        p.port->write("AT\r");
    }
}

void ModemProbe::onReadyRead(int index) {
    Probe& p = probes_[index];
    if (p.done) return;
    p.answer += p.port->readAll();
    if (isOkAnswer(p.answer)) finish(index, Outcome::Answered);
}

void ModemProbe::finish(int index, Outcome outcome, const QString& detail) {
    if (index >= probes_.size()) return;  // cancelled meanwhile
    Probe& p = probes_[index];
    if (p.done) return;
    p.done = true;
    p.result.outcome = outcome;
    p.result.detail = detail;
    if (p.timer) p.timer->stop();
    if (p.port) {
        p.port->disconnect(this);
        p.port->close();
        p.port->deleteLater();
        p.port = nullptr;
    }
    emit deviceProbed(p.result);
    if (--pending_ == 0) {
        QList<Result> results;
        for (const Probe& each : probes_) results << each.result;
        emit finished(results);
    }
}

}  // namespace lineko
