// Fills "Llamadas.db" in a folder with N calls, for measuring the history
// window on a long history and a short one side by side.
//
//   lineko-bench-fill-history FOLDER N
//
// The calls go back in time from now, one every few minutes, with a mix of
// numbers with and without names, private and unavailable callers. The whole
// fill is one transaction: 100,000 calls take a second or two.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdio>

#include "history/historystore.h"

using namespace lineko::history;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER N\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const long count = std::atol(argv[2]);
    if (count < 0 || !QDir().mkpath(folder)) return 2;
    {
        // The store creates the file with the schema the program expects.
        HistoryStore store;
        if (!store.open(folder)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(store.filePath()));
            return 1;
        }
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(QDir(folder).filePath(QString::fromLatin1(kHistoryFileName)));
    if (!db.open() || !db.transaction()) return 1;
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT INTO calls (start_ms, utc_offset, number, reason, name, rings)"
                       " VALUES (?, ?, ?, ?, ?, ?)"));
    const QDateTime now = QDateTime::currentDateTime();
    for (long i = 0; i < count; ++i) {
        const QDateTime start = now.addSecs(-(i * 263 + 60));
        // The columns as the store writes them: the reason is a CallerAbsence, 0 for none.
        QString number, name;
        int reason = 0;
        switch (i % 10) {
            case 3:
                reason = int(lineko::CallerAbsence::Private);
                break;
            case 7:
                reason = int(lineko::CallerAbsence::Unavailable);
                break;
            case 9:
                break;  // no report
            default:
                number = QStringLiteral("84755%1").arg(i % 5000, 5, 10, QLatin1Char('0'));
                if (i % 2) name = QStringLiteral("LLAMANTE %1").arg(i % 5000);
        }
        q.addBindValue(start.toMSecsSinceEpoch());
        q.addBindValue(start.offsetFromUtc());
        q.addBindValue(number.isNull() ? QStringLiteral("") : number);
        q.addBindValue(reason);
        q.addBindValue(name.isNull() ? QStringLiteral("") : name);
        q.addBindValue(int(1 + i % 6));
        if (!q.exec()) {
            std::fprintf(stderr, "insert failed at call %ld\n", i);
            return 1;
        }
    }
    q.finish();
    if (!db.commit()) return 1;
    std::printf("%ld calls in %s\n", count, qPrintable(db.databaseName()));
    return 0;
}
