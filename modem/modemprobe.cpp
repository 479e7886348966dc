#include "modem/modemprobe.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#include <utmpx.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSerialPort>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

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

namespace {

// The folders serial programs keep their UUCP lock files in, under the root.
const char* const kLockFolders[] = {
    "var/lock",  "run/lock", "var/lock/lockdev", "var/spool/locks", "var/spool/uucp",
    "etc/locks", "tmp",      "var/tmp",
};

QString underRoot(const QString& root, const char* path) {
    return QDir(root).filePath(QString::fromLatin1(path));
}

// Whether the process `pid` runs. One that exists but is not ours to signal
// runs. `program`, when the lock names it, is the name of what the process ran
// when it wrote the lock: a pid that now runs another program is not that
// process (QLockFile's rule). Where the system does not tell what a pid runs
// (another user's process), it is taken to be that program.
bool processRuns(qint64 pid, const QByteArray& program) {
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
    if (program.isEmpty()) return true;
    char target[PATH_MAX];
    const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(exe.constData(), target, sizeof target);
    if (n <= 0) return true;
    QByteArray path(target, n);
    if (path.endsWith(" (deleted)")) path.chop(10);  // replaced since it started
    return path.mid(path.lastIndexOf('/') + 1) == program;
}

// Who wrote a lock file: its pid and, in QSerialPort's locks, the program's
// name on the second line. HDB locks hold the pid as ten characters and a line
// end, old UUCP ones as a binary int. nullopt when no pid can be read from it.
struct LockOwner {
    qint64 pid = 0;
    QByteArray program;
};
std::optional<LockOwner> readLockOwner(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.read(256);
    bool text = true;
    for (const char c : bytes) text = text && ((c >= ' ' && c <= '~') || c == '\n');
    LockOwner owner;
    if (!text && bytes.size() == qsizetype(sizeof(int))) {
        int pid = 0;
        std::memcpy(&pid, bytes.constData(), sizeof pid);
        owner.pid = pid;
    } else {
        const QList<QByteArray> lines = bytes.split('\n');
        bool ok = false;
        owner.pid = lines.value(0).trimmed().toLongLong(&ok);
        if (!ok) return std::nullopt;
        owner.program = lines.value(1).trimmed();
    }
    if (owner.pid <= 0 || owner.pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return owner;
}

}  // namespace

DeviceHolders DeviceHolders::read(const DeviceUseSources& sources) {
    DeviceHolders h;
    h.sources_ = sources;
    const qint64 self = qint64(::getpid());
    const QString root = sources.systemRoot;

    QSet<QString> folders;
    for (const char* folder : kLockFolders) {
        const QString path = QFileInfo(underRoot(root, folder)).canonicalFilePath();
        if (path.isEmpty() || folders.contains(path)) continue;
        folders.insert(path);
        const QDir dir(path);
        for (const QString& name :
             dir.entryList({QStringLiteral("LCK..*")}, QDir::Files | QDir::System | QDir::Hidden)) {
            const QString file = dir.filePath(name);
            const std::optional<LockOwner> owner = readLockOwner(file);
            if (owner && (owner->pid == self || !processRuns(owner->pid, owner->program)))
                continue;  // ours, or stale
            h.locks_.insert(name.mid(5), file);
        }
    }

    QFile utmp(underRoot(root, "var/run/utmp"));
    if (!utmp.exists()) utmp.setFileName(underRoot(root, "run/utmp"));
    if (utmp.open(QIODevice::ReadOnly)) {
        const QByteArray records = utmp.read(4 * 1024 * 1024);
        for (qsizetype at = 0; at + qsizetype(sizeof(utmpx)) <= records.size();
             at += qsizetype(sizeof(utmpx))) {
            utmpx u;
            std::memcpy(&u, records.constData() + at, sizeof u);
            if (u.ut_type != INIT_PROCESS && u.ut_type != LOGIN_PROCESS &&
                u.ut_type != USER_PROCESS)
                continue;
            if (u.ut_pid > 0 && !processRuns(u.ut_pid, {})) continue;  // left behind
            // ut_line need not end in a NUL.
            char lineName[sizeof u.ut_line + 1] = {};
            std::memcpy(lineName, u.ut_line, sizeof u.ut_line);
            const QString line = QString::fromLocal8Bit(lineName);
            if (!line.isEmpty())
                h.logins_.insert(line, QStringLiteral("utmp (pid %1)").arg(u.ut_pid));
        }
    }

    QFile console(underRoot(root, "sys/class/tty/console/active"));
    if (console.open(QIODevice::ReadOnly))
        for (const QByteArray& name : console.read(4096).simplified().split(' '))
            if (!name.isEmpty()) h.consoles_.insert(QString::fromLocal8Bit(name));

    const QDir proc(underRoot(root, "proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        if (pid.toLongLong(&number) == self || !number) continue;
        const QByteArray fds = QFile::encodeName(proc.filePath(pid + QStringLiteral("/fd")));
        DIR* dir = ::opendir(fds.constData());
        if (dir == nullptr) continue;  // gone, or another user's
        while (const dirent* entry = ::readdir(dir)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
            // Pipes, sockets and the like are no paths.
            if (n <= 0 || target[0] != '/') continue;
            h.openFiles_.insert(QFile::decodeName(QByteArray(target, n)),
                                QFile::decodeName(fds + '/' + entry->d_name));
        }
        ::closedir(dir);
    }

    const QDir dev(sources.devRoot);
    QStringList links;
    for (const QFileInfo& info :
         dev.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (info.isSymLink()) links << info.filePath();
    for (const char* folder : {"serial/by-id", "serial/by-path"})
        for (const QFileInfo& info :
             QDir(dev.filePath(QString::fromLatin1(folder)))
                 .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
            links << info.filePath();
    for (const QString& link : links) {
        const QString device = QFileInfo(link).canonicalFilePath();
        if (!device.isEmpty()) h.linksByDevice_[device] << link;
    }
    return h;
}

// Every name the device goes by: the path asked about, the device itself and
// the links to it, each as found under the device folder or /dev ("ttyS0",
// "pts/3", "serial/by-id/usb-..."), or whole where it lies elsewhere.
QStringList DeviceHolders::namesOf(const QString& device, const QString& path) const {
    const QString devRoot = QDir::cleanPath(sources_.devRoot) + QLatin1Char('/');
    QStringList names;
    for (const QString& p : QStringList{path, device} + linksByDevice_.value(device)) {
        const QString name = p.startsWith(devRoot)                  ? p.mid(devRoot.size())
                             : p.startsWith(QLatin1String("/dev/")) ? p.mid(5)
                                                                    : p;
        if (!name.isEmpty() && !names.contains(name)) names << name;
    }
    return names;
}

HeldBy DeviceHolders::heldBy(const QString& path, QString* why) const {
    QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty()) device = path;
    const QStringList names = namesOf(device, path);
    const auto told = [why](HeldBy by, const QString& what) {
        if (why) *why = what;
        return by;
    };

    // QSerialPort names its lock after the path it opened, with "/dev/" left
    // out and "/" as "_"; other serial programs after the device's own name.
    QStringList lockNames;
    for (const QString& name : names) {
        lockNames << QString(name).replace(QLatin1Char('/'), QLatin1Char('_'))
                  << name.section(QLatin1Char('/'), -1);
    }
    for (const QString& p : QStringList{path, device})
        if (!p.startsWith(QLatin1String("/dev/")))
            lockNames << QString(p).replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString& name : lockNames)
        if (const auto it = locks_.constFind(name); it != locks_.constEnd())
            return told(HeldBy::LockFile, *it);

    for (const QString& name : names) {
        if (const auto it = logins_.constFind(name); it != logins_.constEnd())
            return told(HeldBy::LoginTerminal, name + QStringLiteral(": ") + *it);
        if (consoles_.contains(name)) return told(HeldBy::Console, name);
    }
    if (const auto it = openFiles_.constFind(device); it != openFiles_.constEnd())
        return told(HeldBy::OpenFile, *it);
    return HeldBy::Nobody;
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
    const DeviceHolders holders = DeviceHolders::read(sources_);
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
        // A device another program holds is never opened: "AT" would reach a
        // login prompt, and the speed would change under its program.
        QString holder;
        if (holders.heldBy(candidates[i].path, &holder) != HeldBy::Nobody) {
            QTimer::singleShot(0, this, [this, i, generation, holder] {
                if (generation == generation_) finish(i, Outcome::HeldElsewhere, holder);
            });
            continue;
        }
        p.port = new QSerialPort(this);
        p.port->setPortName(candidates[i].path);
        if (!p.port->open(QIODevice::ReadWrite)) {
            const QSerialPort::SerialPortError error = p.port->error();
            const QString detail = p.port->errorString();
            // QSerialPort says PermissionError both for a device the user may not
            // open and for one another program holds (a lock taken meanwhile).
            const QByteArray name = QFile::encodeName(candidates[i].path);
            Outcome outcome = Outcome::CannotOpen;
            if (error == QSerialPort::PermissionError)
                outcome = ::access(name.constData(), R_OK | W_OK) != 0 ? Outcome::PermissionDenied
                                                                       : Outcome::HeldElsewhere;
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
