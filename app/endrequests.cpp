/*
 * Gathers the signal watcher, the session watcher and Qt's own quit into endRequested. Nothing
 * here remembers an earlier request, so the signal can come more than once in a run and its
 * receiver must bear that.
 */
#include "app/endrequests.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

namespace lineko {

EndRequests::EndRequests(QObject* parent) : QObject(parent) {
    connect(&signalWatcher_, &SignalWatcher::terminationRequested, this,
            &EndRequests::endRequested);
    connect(&sessionEnd_, &SessionEndWatcher::sessionEnding, this, &EndRequests::endRequested);
    qApp->installEventFilter(this);
#if QT_CONFIG(sessionmanager)
    const auto noRestart = [](QSessionManager& session) {
        session.setRestartHint(QSessionManager::RestartNever);
    };
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, noRestart);
    connect(qGuiApp, &QGuiApplication::saveStateRequest, this, noRestart);
#ifdef Q_OS_WIN
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { emit endRequested(); });
#endif
#endif
}

EndRequests::~EndRequests() { qApp->removeEventFilter(this); }

// A quit, which this program never asks for itself, is the session's end.
bool EndRequests::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees the events of other objects too, hence the first
    // test. Returning true swallows the quit, so the event loop runs on while the window closes.
    if (watched != qApp || event->type() != QEvent::Quit) return false;
    emit endRequested();
    return true;
}

}  // namespace lineko
