#include "history/historystore.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace lineko::history {

namespace {

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("lineko-history-%1").arg(++counter);
}

// Runs one statement with bound values; false on any error. A null QString binds
// as NULL: the statements turn it into '' themselves.
bool run(QSqlQuery& query, const QString& sql, const QVariantList& values = {}) {
    if (!query.prepare(sql)) return false;
    for (const QVariant& v : values) query.addBindValue(v);
    return query.exec();
}

// The first column of a one-row statement; invalid on an error. The statement is
// finished at once, so that it holds no read lock and blocks no commit.
QVariant scalar(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) return {};
    QVariant value = q.value(0);
    q.finish();
    return value;
}

StoredCall rowToCall(const QSqlQuery& q) {
    StoredCall c;
    c.id = q.value(0).toLongLong();
    c.start = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::OffsetFromUTC,
                                             q.value(2).toInt());
    c.caller.number = q.value(3).toString();
    const int reason = q.value(4).toInt();
    c.caller.reason = reason >= 0 && reason <= 3 ? NoNumberReason(reason) : NoNumberReason::None;
    c.caller.name = q.value(5).toString();
    c.rings = q.value(6).toInt();
    return c;
}

const QString kColumns =
    QStringLiteral("id, start_ms, utc_offset, number, reason, name, rings FROM calls");

}  // namespace

PageKey pageKey(const StoredCall& call) { return {call.start.toMSecsSinceEpoch(), call.id}; }

HistoryStore::HistoryStore(QObject* parent) : QObject(parent), connection_(nextConnectionName()) {}

HistoryStore::~HistoryStore() {
    if (db_.isValid()) db_.close();
    db_ = QSqlDatabase();
    if (QSqlDatabase::contains(connection_)) QSqlDatabase::removeDatabase(connection_);
}

bool HistoryStore::open(const QString& folder) {
    path_ = QDir(folder).filePath(QString::fromLatin1(kHistoryFileName));
    ready_ = false;
    const bool ok = ensureOpen();
    setFailed(!ok);
    return ok;
}

bool HistoryStore::ensureOpen() {
    if (ready_) return true;
    if (path_.isEmpty()) return false;
    if (!db_.isValid()) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        if (!db_.isValid()) return false;  // no SQLite driver installed
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    }
    db_.close();
    db_.setDatabaseName(path_);
    if (!db_.open()) return false;
    ready_ = prepareSchema();
    if (!ready_) db_.close();
    return ready_;
}

bool HistoryStore::prepareSchema() {
    // SQLite opens any file lazily: the first read tells whether it is a database.
    const QVariant version = scalar(db_, QStringLiteral("PRAGMA user_version"));
    if (!version.isValid()) return false;
    if (version.toInt() > kSchemaVersion) return false;  // a newer release's file: leave it be
    // WAL keeps the file whole when the process dies mid-write and lets a reader
    // in beside a writer; NORMAL is safe under WAL and spares a sync per call.
    if (scalar(db_, QStringLiteral("PRAGMA journal_mode=WAL")).toString().toLower() !=
        QLatin1String("wal"))
        return false;
    QSqlQuery q(db_);
    if (!run(q, QStringLiteral("PRAGMA synchronous=NORMAL"))) return false;
    return version.toInt() == kSchemaVersion || migrate(version.toInt());
}

// One step per schema version, each in its own transaction with the version
// number it leaves behind, so a step cut short is done again at the next start.
bool HistoryStore::migrate(int from) {
    for (int version = from; version < kSchemaVersion; ++version) {
        if (!db_.transaction()) return false;
        QSqlQuery q(db_);
        bool ok = true;
        switch (version) {
            case 0:
                ok = run(q, QStringLiteral("CREATE TABLE IF NOT EXISTS calls ("
                                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                           " start_ms INTEGER NOT NULL,"
                                           " utc_offset INTEGER NOT NULL,"
                                           " number TEXT NOT NULL DEFAULT '',"
                                           " reason INTEGER NOT NULL DEFAULT 0,"
                                           " name TEXT NOT NULL DEFAULT '',"
                                           " rings INTEGER NOT NULL DEFAULT 1)")) &&
                     run(q, QStringLiteral("CREATE INDEX IF NOT EXISTS calls_newest"
                                           " ON calls(start_ms DESC, id DESC)"));
                break;
            default:
                ok = false;
        }
        // PRAGMA takes no bound values; the number is ours.
        ok = ok && run(q, QStringLiteral("PRAGMA user_version=%1").arg(version + 1));
        q.finish();
        if (!ok || !db_.commit()) {
            db_.rollback();
            return false;
        }
    }
    return true;
}

void HistoryStore::setFailed(bool failed) {
    if (failed == failed_) return;
    failed_ = failed;
    emit failedChanged(failed_);
}

qint64 HistoryStore::addCall(const QDateTime& start, const CallerData& caller, int rings) {
    if (!ensureOpen()) {
        setFailed(true);
        return -1;
    }
    QSqlQuery q(db_);
    const bool ok = run(q,
                        QStringLiteral("INSERT INTO calls (start_ms, utc_offset, number, reason,"
                                       " name, rings) VALUES (?, ?, COALESCE(?, ''), ?,"
                                       " COALESCE(?, ''), ?)"),
                        {start.toMSecsSinceEpoch(), start.offsetFromUtc(), caller.number,
                         int(caller.reason), caller.name, rings});
    setFailed(!ok);
    if (!ok) return -1;
    StoredCall stored;
    stored.id = q.lastInsertId().toLongLong();
    stored.start = QDateTime::fromMSecsSinceEpoch(start.toMSecsSinceEpoch(), Qt::OffsetFromUTC,
                                                  start.offsetFromUtc());
    stored.caller = caller;
    stored.rings = rings;
    emit callAdded(stored);
    return stored.id;
}

bool HistoryStore::updateCall(qint64 id, const CallerData& caller, int rings) {
    if (!ensureOpen()) {
        setFailed(true);
        return false;
    }
    QSqlQuery q(db_);
    const bool ok = run(q,
                        QStringLiteral("UPDATE calls SET number = COALESCE(?, ''), reason = ?,"
                                       " name = COALESCE(?, ''),"
                                       " rings = ? WHERE id = ?"),
                        {caller.number, int(caller.reason), caller.name, rings, id});
    setFailed(!ok);
    if (!ok) return false;
    if (const auto stored = call(id)) emit callChanged(*stored);
    return true;
}

bool HistoryStore::removeCalls(const QList<qint64>& ids) {
    if (ids.isEmpty()) return true;
    if (!ensureOpen()) {
        setFailed(true);
        return false;
    }
    bool ok = db_.transaction();
    QSqlQuery q(db_);
    ok = ok && q.prepare(QStringLiteral("DELETE FROM calls WHERE id = ?"));
    for (qint64 id : ids) {
        if (!ok) break;
        q.addBindValue(id);
        ok = q.exec();
    }
    q.finish();
    ok = ok && db_.commit();
    if (!ok) db_.rollback();
    setFailed(!ok);
    if (ok) emit callsRemoved(ids);
    return ok;
}

QList<StoredCall> HistoryStore::select(const QString& where, const QVariantList& values,
                                       int limit) {
    QList<StoredCall> calls;
    if (!ensureOpen()) return calls;
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT ") + kColumns + where +
                  QStringLiteral(" ORDER BY start_ms DESC, id DESC");
    QVariantList bound = values;
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT ?");
        bound << limit;
    }
    if (!run(q, sql, bound)) return calls;
    while (q.next()) calls.append(rowToCall(q));
    return calls;
}

QList<StoredCall> HistoryStore::newest(int limit, std::optional<PageKey> after) {
    if (!after) return select(QString(), {}, limit);
    // Row values walk the (start_ms DESC, id DESC) index from where the last page ended.
    return select(QStringLiteral(" WHERE (start_ms, id) < (?, ?)"), {after->startMs, after->id},
                  limit);
}

QList<StoredCall> HistoryStore::allCalls() { return select(QString(), {}, -1); }

std::optional<StoredCall> HistoryStore::call(qint64 id) {
    const QList<StoredCall> found = select(QStringLiteral(" WHERE id = ?"), {id}, 1);
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

qint64 HistoryStore::count() {
    if (!ensureOpen()) return 0;
    return scalar(db_, QStringLiteral("SELECT COUNT(*) FROM calls")).toLongLong();
}

QStringList HistoryStore::recentNumbers(int limit) {
    QStringList numbers;
    if (!ensureOpen()) return numbers;
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!run(q,
             // Only the latest calls are looked at, so a long history costs nothing here.
             QStringLiteral("SELECT number FROM (SELECT number, start_ms, id FROM calls"
                            " WHERE number <> '' ORDER BY start_ms DESC, id DESC LIMIT ?)"
                            " GROUP BY number ORDER BY MAX(start_ms) DESC, MAX(id) DESC LIMIT ?"),
             {limit * 20, limit}))
        return numbers;
    while (q.next()) numbers << q.value(0).toString();
    return numbers;
}

}  // namespace lineko::history
