#pragma once

#include <QObject>

class QSocketNotifier;

namespace lineko {

// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the main thread, so the
// program closes down through its usual steps instead of dying mid-run.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signal);

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace lineko
