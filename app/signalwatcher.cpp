/*
 * Turns two kinds of outside event, Unix signals and D-Bus messages, into Qt signals. A signal
 * handler may do very little, so it only writes the signal's number to a socket pair; a notifier
 * on the other end reads it in the event loop and emits from there. The session watcher needs no
 * such detour: both its sources meet in end(), which reports once.
 */
#include "app/signalwatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lineko {

#ifdef Q_OS_UNIX
namespace {
// The handler is a plain function without an object, so the pair is global: [0] is read, [1] is
// written. That allows one SignalWatcher at a time.
int g_pipe[2] = {-1, -1};

void onSignal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Only async-signal-safe calls here; a full pipe just loses a repeat.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
}
}  // namespace
#endif

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    // Without the pair no handler is installed, and the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0) return;
    // Non-blocking on both ends: the handler must not hang on a full buffer, and the reading loop
    // must stop once the buffer is empty.
    for (int fd : g_pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1) emit terminationRequested(byte);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
#endif
}

SignalWatcher::~SignalWatcher() {
#ifdef Q_OS_UNIX
    // Default actions come back before the descriptors close; the other way round, a late signal
    // would write to a closed or reused number.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
    for (int& fd : g_pipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
#endif
}

QStringList SessionEndWatcher::sessionManagerNames() {
    return {QStringLiteral("org.lxqt.session"), QStringLiteral("org.gnome.SessionManager"),
            QStringLiteral("org.xfce.SessionManager"), QStringLiteral("org.kde.ksmserver")};
}

SessionEndWatcher::SessionEndWatcher(const QDBusConnection& session, const QDBusConnection& system,
                                     QObject* parent)
    : QObject(parent) {
    if (session.isConnected() && session.interface()) {
        // Only a manager there now: one that was never there is no session's end.
        for (const QString& name : sessionManagerNames())
            if (session.interface()->isServiceRegistered(name).value()) watched_ << name;
        if (!watched_.isEmpty()) {
            managers_ = new QDBusServiceWatcher(this);
            managers_->setConnection(session);
            managers_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
            managers_->setWatchedServices(watched_);
            connect(managers_, &QDBusServiceWatcher::serviceUnregistered, this,
                    &SessionEndWatcher::end);
            // Gone between the question and the watch: nothing would say so later.
            for (const QString& name : watched_)
                if (!session.interface()->isServiceRegistered(name).value())
                    QMetaObject::invokeMethod(this, &SessionEndWatcher::end, Qt::QueuedConnection);
        }
    }
    if (system.isConnected()) {
        // connect() is not const, so it is called on a copy, which refers to the same bus
        // connection.
        QDBusConnection(system).connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"),
            this, SLOT(onPrepareForShutdown(bool)));
    }
}

void SessionEndWatcher::onPrepareForShutdown(bool starting) {
    // logind sends true before the shutdown and false afterwards; only the first is an end.
    if (starting) end();
}

void SessionEndWatcher::end() {
    // Several managers may leave, and logind may speak as well; listeners hear only the first.
    if (ended_) return;
    ended_ = true;
    emit sessionEnding();
}

}  // namespace lineko
