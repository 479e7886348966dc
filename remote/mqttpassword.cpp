/*
 * Keeps one password in the keyring or in a file, choosing anew at each call. A read or write goes
 * to the keyring when it is usable and falls back to the file when the keyring job fails; a
 * removal goes to both. The key picks an entry in the keyring only: the file holds a single
 * password whatever the key, and readFile() merely hands the key back with its answer. The file
 * work itself sits in two static functions that need no store object.
 */
#include "remote/mqttpassword.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#else
#include <QSaveFile>
#endif

namespace lineko::remote {

MqttPasswordStore::MqttPasswordStore(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

QString MqttPasswordStore::keyFor(const MqttSettings& settings) {
    return QStringLiteral("mqtt:") + settings.user + u'@' + settings.host;
}

QString MqttPasswordStore::filePath() const {
    return QDir(folder_.isEmpty() ? QDir::currentPath() : folder_)
        .filePath(QLatin1String(kFileName));
}

bool MqttPasswordStore::keyringUsable() const {
    return keyringAllowed_ && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

void MqttPasswordStore::read(const QString& key) {
    if (!keyringUsable()) {
        // The zero timer puts the answer off until the caller is back in the event loop, as with a
        // keyring job. With this as its context, it does not fire once the store is destroyed.
        QTimer::singleShot(0, this, [this, key] { readFile(key); });
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(QLatin1String(kService), this);
    // The job frees itself after finishing, so the handler can still ask it for the error and the
    // text. Being a child of the store, it also goes when the store does.
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key] {
        if (job->error() == QKeychain::NoError)
            emit readDone(key, job->textData(), Where::Keyring);
        else
            readFile(key);  // not there, or no keyring after all
    });
    job->start();
}

void MqttPasswordStore::readFile(const QString& key) {
    // A file that opens but is empty still answers Where::File with an empty password; Where::None
    // means that it could not be opened.
    const std::optional<QString> password = readSecretFile(filePath());
    if (password)
        emit readDone(key, *password, Where::File);
    else
        emit readDone(key, {}, Where::None);
}

void MqttPasswordStore::write(const QString& key, const QString& password) {
    if (!keyringUsable()) {
        QTimer::singleShot(0, this, [this, password] { writeFile(password); });
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(QLatin1String(kService), this);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this, job, password] {
        if (job->error() == QKeychain::NoError) {
            // Only once the keyring has taken the password may the file go; removed earlier, a
            // failed job could leave no copy.
            QFile::remove(filePath());
            emit writeDone(true, Where::Keyring);
        } else {
            writeFile(password);
        }
    });
    job->start();
}

void MqttPasswordStore::writeFile(const QString& password) {
    QString error;
    const bool ok = writeSecretFile(filePath(), password, &error);
    emit writeDone(ok, ok ? Where::File : Where::None);
}

void MqttPasswordStore::remove(const QString& key) {
    // The password may lie in either place, so the file goes even when the keyring is usable.
    QFile::remove(filePath());
    if (!keyringUsable()) {
        QTimer::singleShot(0, this, &MqttPasswordStore::removeDone);
        return;
    }
    auto* job = new QKeychain::DeletePasswordJob(QLatin1String(kService), this);
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, &MqttPasswordStore::removeDone);
    job->start();
}

bool MqttPasswordStore::writeSecretFile(const QString& path, const QString& password,
                                        QString* error) {
    const QByteArray bytes = password.toUtf8() + '\n';
#ifdef Q_OS_UNIX
    const QByteArray target = QFile::encodeName(path);
    // The temporary file lies beside the target because rename() replaces a file in one step only
    // within one file system.
    const QByteArray temporary =
        target + ".new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // Owner only from the first moment: the mode is given at creation.
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // write() may take only part of the bytes, so the loop goes on from where it stopped, and
        // a call broken off by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file. close() runs even after a failure, to release the descriptor.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temporary.constData(), target.constData()) != 0) ok = false;
    if (!ok) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temporary.constData());
    }
    return ok;
#else
    // QSaveFile touches the target only in commit(); on an early return the old file stays as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
#endif
}

std::optional<QString> MqttPasswordStore::readSecretFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A password is short; anything far longer is not one.
    QByteArray bytes = file.read(64 * 1024);
    // The order matters: "abc\r\n" loses "\n" first and then "\r", leaving "abc", while "abc\n\n"
    // keeps one "\n".
    if (bytes.endsWith('\n')) bytes.chop(1);
    if (bytes.endsWith('\r')) bytes.chop(1);
    return QString::fromUtf8(bytes);
}

}  // namespace lineko::remote
