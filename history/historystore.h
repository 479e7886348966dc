#pragma once

// The call history on disk: "Llamadas.db", an SQLite file beside "Lineko.INI".
// Every change is one short write of its own; none of them waits more than a
// moment for a lock, and none of them ever stops the caller. When the file can't
// be written (locked, read-only, damaged, a full disk) the store says so through
// failed() and the line goes on without it.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

#include "history/callerdata.h"

namespace lineko::history {

inline constexpr char kHistoryFileName[] = "Llamadas.db";

struct StoredCall {
    qint64 id = -1;
    QDateTime start;  // local date and time of the first ring, with its offset from UTC
    CallerData caller;
    int rings = 0;
};

// Where a page of the newest-first list ends: the next page starts after it.
struct PageKey {
    qint64 startMs = 0;
    qint64 id = 0;
};

class HistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMs = 50;

    explicit HistoryStore(QObject* parent = nullptr);
    ~HistoryStore() override;

    // Opens (and creates or migrates) "Llamadas.db" in `folder`. False, and
    // failed(), when it can't be used; every later change tries again.
    bool open(const QString& folder);
    QString filePath() const { return path_; }
    // The last change, or the open, did not reach the file.
    bool failed() const { return failed_; }

    // The changes of one call. Each is one write of its own and gives false when it
    // did not reach the file. addCall gives the new call's id, or -1.
    qint64 addCall(const QDateTime& start, const CallerData& caller, int rings);
    bool updateCall(qint64 id, const CallerData& caller, int rings);
    bool removeCalls(const QList<qint64>& ids);

    // Reading, newest first. Empty when the file can't be read.
    QList<StoredCall> newest(int limit, std::optional<PageKey> after = std::nullopt);
    QList<StoredCall> allCalls();
    std::optional<StoredCall> call(qint64 id);
    qint64 count();
    // Distinct numbers of recent calls, newest first.
    QStringList recentNumbers(int limit);

signals:
    void callAdded(const lineko::history::StoredCall& call);
    void callChanged(const lineko::history::StoredCall& call);
    void callsRemoved(const QList<qint64>& ids);
    void failedChanged(bool failed);

private:
    bool ensureOpen();
    bool prepareSchema();
    bool migrate(int from);
    void setFailed(bool failed);
    QList<StoredCall> select(const QString& where, const QVariantList& values, int limit);

    QString connection_;
    QString path_;
    QSqlDatabase db_;
    bool ready_ = false;
    bool failed_ = false;
};

PageKey pageKey(const StoredCall& call);

}  // namespace lineko::history
