#include "history/historystore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <atomic>

#include "history/csvexport.h"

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

// The file keeps of a caller its number, why there is none (0: no reason was
// given, else the CallerAbsence) and its name; why a name is missing is not kept.
int reasonColumn(const CallerData& caller) {
    const std::optional<CallerAbsence> why = caller.whyNoNumber();
    return why ? int(*why) : 0;
}

CallerData callerFromColumns(const QString& number, int reason, const QString& name) {
    const bool known =
        reason >= int(CallerAbsence::NotSent) && reason <= int(CallerAbsence::Unavailable);
    if (number.isEmpty() && known) return CallerData::withoutNumber(CallerAbsence(reason), name);
    return CallerData::ofNumber(number, name);
}

StoredCall rowToCall(const QSqlQuery& q) {
    StoredCall c;
    c.marks.bookName = q.value(7).toString();
    c.marks.blocked = q.value(8).toInt() != 0;
    c.id = q.value(0).toLongLong();
    c.start = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::OffsetFromUTC,
                                             q.value(2).toInt());
    c.caller = callerFromColumns(q.value(3).toString(), q.value(4).toInt(), q.value(5).toString());
    c.rings = q.value(6).toInt();
    return c;
}

// The columns rowToCall reads, from a file of `version`: the first version had
// no marks, which read as none.
QString callColumns(int version) {
    return QStringLiteral("id, start_ms, utc_offset, number, reason, name, rings, ") +
           (version >= 2 ? QStringLiteral("book_name, action") : QStringLiteral("'', 0")) +
           QStringLiteral(" FROM calls");
}

// A delete names this many calls at most: far below SQLite's limit on bound
// values, and short enough that a call of the line is written in between.
constexpr int kRemoveBatch = 500;
// The jobs' threads may wait for a lock: a short timeout at a time, so that a
// cancel is seen, up to this long in all.
constexpr int kJobBusyTimeoutMs = 100;
constexpr int kJobLockWaitMs = 10000;

bool removeBatch(QSqlQuery& q, const QList<qint64>& ids) {
    QString sql = QStringLiteral("DELETE FROM calls WHERE id IN (?");
    sql += QStringLiteral(",?").repeated(ids.size() - 1) + QLatin1Char(')');
    QVariantList values;
    values.reserve(ids.size());
    for (qint64 id : ids) values << id;
    return run(q, sql, values);
}

bool isBusy(const QSqlError& error) {
    // SQLITE_BUSY, SQLITE_LOCKED: another connection has the file.
    return error.nativeErrorCode() == QLatin1String("5") ||
           error.nativeErrorCode() == QLatin1String("6");
}

// Opens `db` on `path` for reading only, as a folder that refuses new files or
// a full disk still allow: SQLite needs the write-ahead log's side files for
// that, and when it can't make them the file is read as immutable, which is
// right only while no log holds changes the file does not (the log is absent or
// empty). True when it holds a history of this schema or an earlier one, whose
// version it then gives in `version`: a file that could not be upgraded is still
// shown.
bool openReadable(QSqlDatabase& db, const QString& path, int busyTimeoutMs, int& version) {
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    const auto ours = [&db, &version] {
        version = scalar(db, QStringLiteral("PRAGMA user_version")).toInt();
        return version >= 1 && version <= HistoryStore::kSchemaVersion;
    };
    db.close();
    db.setConnectOptions(busy + QStringLiteral(";QSQLITE_OPEN_READONLY"));
    db.setDatabaseName(path);
    if (db.open() && ours()) return true;
    db.close();
    if (QFileInfo(path + QStringLiteral("-wal")).size() > 0 || !QFileInfo::exists(path))
        return false;
    db.setConnectOptions(busy + QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) +
                       QStringLiteral("?immutable=1"));
    if (db.open() && ours()) return true;
    db.close();
    return false;
}

// A connection of a job's own, on the job's thread, gone with it.
class JobConnection {
public:
    JobConnection() : name_(nextConnectionName()) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    }
    ~JobConnection() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }
    JobConnection(const JobConnection&) = delete;
    JobConnection& operator=(const JobConnection&) = delete;

    bool openWritable(const QString& path) {
        if (!db_.isValid()) return false;
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kJobBusyTimeoutMs));
        db_.setDatabaseName(path);
        return db_.open() && scalar(db_, QStringLiteral("PRAGMA user_version")).toInt() ==
                                 HistoryStore::kSchemaVersion;
    }
    bool openReadOnly(const QString& path) {
        return db_.isValid() && openReadable(db_, path, kJobBusyTimeoutMs, version_);
    }
    QSqlDatabase& db() { return db_; }
    int version() const { return version_; }

private:
    QString name_;
    QSqlDatabase db_;
    int version_ = HistoryStore::kSchemaVersion;
};

HistoryJob::Outcome removeInJob(HistoryJob& job, const QString& path, const QList<qint64>& ids,
                                QList<qint64>& removed) {
    JobConnection connection;
    if (!connection.openWritable(path)) return HistoryJob::Outcome::Failed;
    job.setTotal(ids.size());
    QSqlQuery q(connection.db());
    for (qsizetype from = 0; from < ids.size(); from += kRemoveBatch) {
        const QList<qint64> batch = ids.mid(from, kRemoveBatch);
        // Each batch is a transaction of its own: the line's writes come in between.
        const QDeadlineTimer lockWait(kJobLockWaitMs);
        for (;;) {
            if (job.canceled()) return HistoryJob::Outcome::Canceled;
            if (removeBatch(q, batch)) break;
            if (!isBusy(q.lastError()) || lockWait.hasExpired()) return HistoryJob::Outcome::Failed;
        }
        removed += batch;
        job.advance(removed.size());
    }
    return HistoryJob::Outcome::Done;
}

HistoryJob::Outcome exportInJob(HistoryJob& job, const QString& path, const QString& csvPath) {
    JobConnection connection;
    if (!connection.openReadOnly(path)) return HistoryJob::Outcome::Failed;
    QSqlDatabase& db = connection.db();
    // One snapshot for the count and the rows: calls written meanwhile wait for the next export.
    if (!db.transaction()) return HistoryJob::Outcome::Failed;
    const QVariant total = scalar(db, QStringLiteral("SELECT COUNT(*) FROM calls"));
    if (!total.isValid()) return HistoryJob::Outcome::Failed;
    if (total.toLongLong() == 0) return HistoryJob::Outcome::Empty;
    job.setTotal(total.toLongLong());

    QSaveFile file(csvPath);  // removed again unless committed
    if (!file.open(QIODevice::WriteOnly)) return HistoryJob::Outcome::Failed;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!run(q, QStringLiteral("SELECT ") + callColumns(connection.version()) +
                    QStringLiteral(" ORDER BY start_ms DESC, id DESC")))
        return HistoryJob::Outcome::Failed;
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray chunk = csvHeader();
    qint64 written = 0;
    const auto flush = [&] {
        const bool ok = file.write(chunk) == chunk.size();
        chunk.clear();
        return ok;
    };
    while (q.next()) {
        chunk += csvRow(rowToCall(q));
        ++written;
        if (chunk.size() < kChunk) continue;
        if (!flush()) return HistoryJob::Outcome::Failed;
        job.advance(written);
        if (job.canceled()) return HistoryJob::Outcome::Canceled;
    }
    // A page that can't be read ends the rows early.
    if (q.lastError().type() != QSqlError::NoError) return HistoryJob::Outcome::Failed;
    q.finish();
    db.commit();
    if (job.canceled()) return HistoryJob::Outcome::Canceled;
    if (!flush() || !file.commit()) return HistoryJob::Outcome::Failed;
    job.advance(written);
    return HistoryJob::Outcome::Done;
}

}  // namespace

PageKey pageKey(const StoredCall& call) { return {call.start.toMSecsSinceEpoch(), call.id}; }

HistoryStore::HistoryStore(QObject* parent) : QObject(parent), connection_(nextConnectionName()) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &HistoryStore::writeWaiting);
}

HistoryStore::~HistoryStore() {
    // The last chance for the calls that wait: after this they are lost.
    if (waiting_ > 0) writeKept();
    if (db_.isValid()) db_.close();
    db_ = QSqlDatabase();
    if (QSqlDatabase::contains(connection_)) QSqlDatabase::removeDatabase(connection_);
}

bool HistoryStore::open(const QString& folder) {
    path_ = QDir(folder).filePath(QString::fromLatin1(kHistoryFileName));
    ready_ = false;
    const bool ok = ensureWritable();
    setFailed(!ok);
    return ok;
}

bool HistoryStore::ensureReadable() {
    if (ready_) return true;
    if (path_.isEmpty()) return false;
    return openAs(true) || openAs(false);
}

bool HistoryStore::ensureWritable() {
    if (ready_ && writable_) return true;
    if (path_.isEmpty()) return false;
    if (openAs(true)) return true;
    openAs(false);  // what is there is still shown
    return false;
}

bool HistoryStore::openAs(bool writable) {
    ready_ = writable_ = false;
    if (!db_.isValid()) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        if (!db_.isValid()) return false;  // no SQLite driver installed
    }
    if (writable) {
        db_.close();
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        db_.setDatabaseName(path_);
        ready_ = db_.open() && prepareSchema();
        version_ = kSchemaVersion;
    } else {
        ready_ = openReadable(db_, path_, kBusyTimeoutMs, version_);
    }
    if (!ready_) db_.close();
    writable_ = ready_ && writable;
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
            case 1:
                // The calls keep what they had; older ones have no marks.
                ok = run(q, QStringLiteral("ALTER TABLE calls ADD COLUMN"
                                           " book_name TEXT NOT NULL DEFAULT ''")) &&
                     run(q, QStringLiteral("ALTER TABLE calls ADD COLUMN"
                                           " action INTEGER NOT NULL DEFAULT 0")) &&
                     run(q, QStringLiteral("CREATE TABLE IF NOT EXISTS agenda ("
                                           " position INTEGER PRIMARY KEY,"
                                           " number TEXT NOT NULL,"
                                           " name TEXT NOT NULL DEFAULT '',"
                                           " action TEXT NOT NULL DEFAULT 'Permitir')"));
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

void HistoryStore::keepCall(quint64 key, const QDateTime& start, const CallerData& caller,
                            int rings, bool final, const CallMarks& marks) {
    Kept& kept = kept_[key];
    kept.start = start;
    kept.caller = caller;
    kept.rings = rings;
    kept.marks = marks;
    kept.final = final;
    kept.dirty = true;
    updateWaiting();
    if (waiting_ > kMaxWaiting) {
        const auto oldest = std::find_if(kept_.begin(), kept_.end(),
                                         [](const auto& entry) { return entry.second.dirty; });
        kept_.erase(oldest);
        updateWaiting();
    }
    // After the event that brought the call has been handled: a ring first
    // brings the window back.
    if (writeQueued_) return;
    writeQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            writeQueued_ = false;
            writeWaiting();
        },
        Qt::QueuedConnection);
}

void HistoryStore::writeWaiting() {
    writeKept();
    if (waiting_ == 0) {
        retry_.stop();
        retryMs_ = 0;
        return;
    }
    // The file refuses: try again later, less often the longer it lasts.
    retryMs_ = retryMs_ == 0 ? kFirstRetryMs : std::min(retryMs_ * 2, kLastRetryMs);
    retry_.start(retryMs_);
}

// Oldest first, and no further once one fails: the next one would fail as well,
// each after waiting for the lock.
void HistoryStore::writeKept() {
    bool ok = true;
    for (auto it = kept_.begin(); it != kept_.end() && ok;) {
        Kept& kept = it->second;
        if (kept.dirty) {
            if (kept.row < 0) {
                kept.row = addCall(kept.start, kept.caller, kept.rings, kept.marks);
                ok = kept.row >= 0;
            } else {
                ok = updateCall(kept.row, kept.caller, kept.rings, kept.marks);
            }
            kept.dirty = !ok;
        }
        if (!kept.dirty && kept.final)
            it = kept_.erase(it);
        else
            ++it;
    }
    updateWaiting();
}

void HistoryStore::updateWaiting() {
    const int waiting = int(std::count_if(kept_.begin(), kept_.end(),
                                          [](const auto& entry) { return entry.second.dirty; }));
    if (waiting == waiting_) return;
    waiting_ = waiting;
    emit waitingChanged(waiting_);
}

qint64 HistoryStore::addCall(const QDateTime& start, const CallerData& caller, int rings,
                             const CallMarks& marks) {
    if (!ensureWritable()) {
        setFailed(true);
        return -1;
    }
    QSqlQuery q(db_);
    const bool ok =
        run(q,
            QStringLiteral("INSERT INTO calls (start_ms, utc_offset, number, reason,"
                           " name, rings, book_name, action) VALUES (?, ?,"
                           " COALESCE(?, ''), ?, COALESCE(?, ''), ?,"
                           " COALESCE(?, ''), ?)"),
            {start.toMSecsSinceEpoch(), start.offsetFromUtc(), caller.number.text,
             reasonColumn(caller), caller.name.text, rings, marks.bookName, int(marks.blocked)});
    setFailed(!ok);
    if (!ok) return -1;
    StoredCall stored;
    stored.id = q.lastInsertId().toLongLong();
    stored.start = QDateTime::fromMSecsSinceEpoch(start.toMSecsSinceEpoch(), Qt::OffsetFromUTC,
                                                  start.offsetFromUtc());
    stored.caller = callerFromColumns(caller.number.text, reasonColumn(caller), caller.name.text);
    stored.rings = rings;
    stored.marks = marks;
    emit callAdded(stored);
    return stored.id;
}

bool HistoryStore::updateCall(qint64 id, const CallerData& caller, int rings,
                              const CallMarks& marks) {
    if (!ensureWritable()) {
        setFailed(true);
        return false;
    }
    QSqlQuery q(db_);
    const bool ok = run(q,
                        QStringLiteral("UPDATE calls SET number = COALESCE(?, ''), reason = ?,"
                                       " name = COALESCE(?, ''), rings = ?,"
                                       " book_name = COALESCE(?, ''), action = ? WHERE id = ?"),
                        {caller.number.text, reasonColumn(caller), caller.name.text, rings,
                         marks.bookName, int(marks.blocked), id});
    setFailed(!ok);
    if (!ok) return false;
    if (const auto stored = call(id)) emit callChanged(*stored);
    return true;
}

bool HistoryStore::removeCalls(const QList<qint64>& ids) {
    if (ids.isEmpty()) return true;
    if (!ensureWritable()) {
        setFailed(true);
        return false;
    }
    bool ok = db_.transaction();
    QSqlQuery q(db_);
    for (qsizetype from = 0; ok && from < ids.size(); from += kRemoveBatch)
        ok = removeBatch(q, ids.mid(from, kRemoveBatch));
    q.finish();
    ok = ok && db_.commit();
    if (!ok) db_.rollback();
    setFailed(!ok);
    if (ok) emit callsRemoved(ids);
    return ok;
}

std::unique_ptr<HistoryJob> HistoryStore::startRemoving(const QList<qint64>& ids) {
    // Filled on the job's thread, read here once it has ended.
    auto removed = std::make_shared<QList<qint64>>();
    auto job = HistoryJob::start([path = path_, ids, removed](HistoryJob& job) {
        return removeInJob(job, path, ids, *removed);
    });
    connect(job.get(), &HistoryJob::finished, this, [this, removed](HistoryJob::Outcome outcome) {
        if (!removed->isEmpty()) emit callsRemoved(*removed);
        if (outcome == HistoryJob::Outcome::Failed) {
            setFailed(true);
        } else {
            // The file takes changes again: a store that could only read it
            // writes again, and what waits need not wait for its pause.
            setFailed(false);
            if (!writable_) ensureWritable();
            if (waiting_ > 0) writeWaiting();
        }
    });
    return job;
}

std::unique_ptr<HistoryJob> HistoryStore::startExport(const QString& csvPath) const {
    return HistoryJob::start(
        [path = path_, csvPath](HistoryJob& job) { return exportInJob(job, path, csvPath); });
}

QList<StoredCall> HistoryStore::select(const QString& where, const QVariantList& values,
                                       int limit) {
    QList<StoredCall> calls;
    if (!ensureReadable()) return calls;
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT ") + callColumns(version_) + where +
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
    if (!ensureReadable()) return 0;
    return scalar(db_, QStringLiteral("SELECT COUNT(*) FROM calls")).toLongLong();
}

QList<StoredContact> HistoryStore::contacts() {
    QList<StoredContact> contacts;
    if (!ensureReadable() || version_ < 2) return contacts;
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!run(q, QStringLiteral("SELECT number, name, action FROM agenda ORDER BY position")))
        return contacts;
    while (q.next())
        contacts.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
    return contacts;
}

bool HistoryStore::saveContacts(const QList<StoredContact>& contacts) {
    if (!ensureWritable()) {
        setFailed(true);
        return false;
    }
    bool ok = db_.transaction();
    QSqlQuery q(db_);
    ok = ok && run(q, QStringLiteral("DELETE FROM agenda"));
    if (ok && !contacts.isEmpty()) {
        ok =
            q.prepare(QStringLiteral("INSERT INTO agenda (position, number, name, action)"
                                     " VALUES (?, COALESCE(?, ''), COALESCE(?, ''), ?)"));
        for (qsizetype i = 0; ok && i < contacts.size(); ++i) {
            const StoredContact& c = contacts[i];
            q.bindValue(0, qint64(i));
            q.bindValue(1, c.number);
            q.bindValue(2, c.name);
            q.bindValue(3, c.action.isEmpty() ? QStringLiteral("Permitir") : c.action);
            ok = q.exec();
        }
    }
    q.finish();
    ok = ok && db_.commit();
    if (!ok) db_.rollback();
    setFailed(!ok);
    return ok;
}

bool HistoryStore::writable() { return ensureWritable(); }

QStringList HistoryStore::recentNumbers(int limit) {
    QStringList numbers;
    if (!ensureReadable()) return numbers;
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
