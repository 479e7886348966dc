#pragma once

// A session bus of the test's own, with no services to start on demand, and
// gnome-keyring on it when asked for: the keyring a desktop would have, with
// its files in the test's folder. This process is pointed at the bus.
//
// One for the whole test process (sharedSessionBus()): the keyring library
// keeps the first session bus it meets, and GLib ends a process whose session
// bus goes away. So the bus and the keyring live as long as the test process
// and end with it, whichever way it ends (the parent-death signal).

#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace lineko::remote::testing {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        for (QProcess* p : {&keyring_, &bus_})
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }

    // Starts the bus and points this process at it. False with error() when not.
    bool start() {
        if (!dir_.isValid()) return fail(QStringLiteral("no folder"));
        QDir(dir_.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(dir_.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) return fail(QStringLiteral("no bus.conf"));
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                         "busconfig.dtd\">\n<busconfig><type>session</type>"
                         "<listen>unix:path=%1</listen><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                         .arg(dir_.filePath(QStringLiteral("bus")))
                         .toUtf8());
        config.close();
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config.fileName(),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted(5000)) return fail(QStringLiteral("dbus-daemon did not start"));
        if (!QTest::qWaitFor([&] { return bus_.canReadLine(); }, 5000))
            return fail(QStringLiteral("dbus-daemon gave no address"));
        address_ = bus_.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        return true;
    }

    // gnome-keyring's secret service on the bus, its login keyring unlocked.
    bool startKeyring() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address_));
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("run")));
        keyring_.setProcessEnvironment(env);
        keyring_.setProcessChannelMode(QProcess::MergedChannels);
        keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                        QStringLiteral("--unlock")});
        if (!keyring_.waitForStarted(5000))
            return fail(QStringLiteral("gnome-keyring-daemon did not start"));
        keyring_.write("test-keyring-password");
        keyring_.closeWriteChannel();
        // Up once the service answers for its default collection, the one a
        // keyring library stores in: its login keyring, unlocked.
        const auto ready = [&] {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.secrets"),
                       QStringLiteral("/org/freedesktop/secrets"),
                       QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"),
                       QStringLiteral("string:default")});
            return ask.waitForFinished(3000) && ask.exitCode() == 0 &&
                   ask.readAllStandardOutput().contains("/collection/login");
        };
        if (!QTest::qWaitFor(ready, 15000))
            return fail(QStringLiteral("the keyring did not come up: ") +
                        QString::fromUtf8(keyring_.readAll()));
        return true;
    }

    QString error() const { return error_; }

private:
    bool fail(const QString& why) {
        error_ = why;
        return false;
    }

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess keyring_;
    QByteArray address_;
    QString error_;
};

// Started on the first call, with gnome-keyring on it when `keyring`; the
// answer of that first start every time after.
inline bool sharedSessionBus(bool keyring, QString* error) {
    // Never destroyed: it must outlive everything that talks to the bus.
    static auto* const bus = new PrivateSessionBus();
    static const bool up = bus->start() && (!keyring || bus->startKeyring());
    if (!up) *error = bus->error();
    return up;
}

}  // namespace lineko::remote::testing
