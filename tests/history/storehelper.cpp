// Writes calls into the history of a folder for as long as it is let run, as a
// line would: each call started, reported and ended, one write each. After each
// call has ended it prints "ended N" and flushes, so the test that kills it
// knows which calls must have survived.
//
//   lineko-test-store-helper FOLDER [FIRST]

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#endif

#include "history/historystore.h"

using namespace lineko::history;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed
#endif
    if (argc < 2) return 2;
    const long first = argc > 2 ? std::atol(argv[2]) : 1;
    HistoryStore store;
    store.open(QString::fromLocal8Bit(argv[1]));
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0));
    for (long n = first;; ++n) {
        const QString number = QString::number(n);
        const auto caller =
            lineko::CallerData::ofNumber(number, QStringLiteral("Llamante ") + number);
        const qint64 id = store.addCall(base.addSecs(n), {}, 1);
        if (id < 0 || !store.updateCall(id, caller, 2) || !store.updateCall(id, caller, 3)) {
            QThread::msleep(5);  // the other writer has the file: let it be
            continue;
        }
        std::printf("ended %ld\n", n);
        std::fflush(stdout);
    }
}
