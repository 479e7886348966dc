#pragma once

// The call history on disk: "Llamadas.db", an SQLite file beside "Lineko.INI".
// Every change is one short write of its own; none of them waits more than a
// moment for a lock, and none of them ever stops the caller. When the file can't
// be written (locked, read-only, damaged, a full disk) the store says so through
// failed() and the line goes on without it: the calls there are still shown when
// the file can be read, and the calls of the line wait in memory until the file
// takes them. Long work (an export, a large delete) runs on a thread of its own.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>

#include "history/historyjob.h"
#include "history/keptcaller.h"
#include "modem/callerdata.h"

namespace lineko::history {

inline constexpr char kHistoryFileName[] = "Llamadas.db";

struct StoredCall {
    qint64 id = -1;
    QDateTime start;  // local date and time of the first ring, with its offset from UTC
    CallerData caller;
    int rings = 0;
    CallMarks marks;
};

// One entry of the address book as the file keeps it, in the book's order.
struct StoredContact {
    QString number;
    QString name;
    QString action;  // "Permitir" or "Bloquear"

    friend bool operator==(const StoredContact& a, const StoredContact& b) {
        return a.number == b.number && a.name == b.name && a.action == b.action;
    }
};

// Where a page of the newest-first list ends: the next page starts after it.
struct PageKey {
    qint64 startMs = 0;
    qint64 id = 0;
};

class HistoryStore : public QObject {
    Q_OBJECT
public:
    // 2: the address book, and the call's marks (its book name and "Acción").
    static constexpr int kSchemaVersion = 2;
    static constexpr int kBusyTimeoutMs = 50;
    // Calls of the line kept in memory while the file refuses them; beyond this
    // many the oldest is given up.
    static constexpr int kMaxWaiting = 1000;
    // The pause before the next try while calls wait: doubled after each
    // failure, up to the last.
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLastRetryMs = 30000;

    explicit HistoryStore(QObject* parent = nullptr);
    // Tries once more to write the calls that wait.
    ~HistoryStore() override;

    // Opens (and creates or migrates) "Llamadas.db" in `folder`. False, and
    // failed(), when it can't be written; it is then read where it can be (a
    // read-only folder, a full disk), and every later change tries again.
    bool open(const QString& folder);
    QString filePath() const { return path_; }
    // The last change, or the open, did not reach the file.
    bool failed() const { return failed_; }

    // Keeps one call of the line: written from the event loop, soon after, or,
    // when the file refuses it, held in memory and tried again until it is
    // written or the program ends. `key` names the call across its changes
    // (one writer's serial); `final` says it will not change again.
    void keepCall(quint64 key, const QDateTime& start, const CallerData& caller, int rings,
                  bool final, const CallMarks& marks = {});
    // Calls kept whose latest state is not in the file yet.
    int waitingCount() const { return waiting_; }
    // Tries now to write the calls that wait.
    void writeWaiting();

    // The changes of one call. Each is one write of its own and gives false when it
    // did not reach the file. addCall gives the new call's id, or -1.
    qint64 addCall(const QDateTime& start, const CallerData& caller, int rings,
                   const CallMarks& marks = {});
    bool updateCall(qint64 id, const CallerData& caller, int rings, const CallMarks& marks = {});
    bool removeCalls(const QList<qint64>& ids);

    // Removes the calls on a thread of its own, a few hundred at a time, so that
    // calls of the line are written in between. callsRemoved() names those
    // removed when it ends, also when it failed or was cancelled part way.
    std::unique_ptr<HistoryJob> startRemoving(const QList<qint64>& ids);
    // Writes the whole history, newest first, as CSV (see csvexport.h) to
    // `csvPath` on a thread of its own. The file is made (or replaced) only when
    // every call was written: Empty and Failed leave no file behind, nor does a
    // cancel.
    std::unique_ptr<HistoryJob> startExport(const QString& csvPath) const;

    // Reading, newest first. Empty when the file can't be read.
    QList<StoredCall> newest(int limit, std::optional<PageKey> after = std::nullopt);
    QList<StoredCall> allCalls();
    std::optional<StoredCall> call(qint64 id);
    qint64 count();
    // Distinct numbers of recent calls, newest first.
    QStringList recentNumbers(int limit);

    // The address book. Read from any file that can be read (a file of the
    // first version has none: empty); saved whole, in one transaction, only to
    // a file this version can write: false leaves the file as it was.
    QList<StoredContact> contacts();
    bool saveContacts(const QList<StoredContact>& contacts);
    // Whether the file takes changes (tries to open it so when it does not yet).
    bool writable();

signals:
    void callAdded(const lineko::history::StoredCall& call);
    void callChanged(const lineko::history::StoredCall& call);
    void callsRemoved(const QList<qint64>& ids);
    void failedChanged(bool failed);
    void waitingChanged(int waiting);

private:
    struct Kept {
        qint64 row = -1;  // -1 until its first write went through
        QDateTime start;
        CallerData caller;
        int rings = 0;
        CallMarks marks;
        bool final = false;
        bool dirty = true;  // its latest state is not in the file
    };

    bool ensureReadable();
    bool ensureWritable();
    bool openAs(bool writable);
    bool prepareSchema();
    bool migrate(int from);
    void setFailed(bool failed);
    void writeKept();
    void updateWaiting();
    QList<StoredCall> select(const QString& where, const QVariantList& values, int limit);

    QString connection_;
    QString path_;
    QSqlDatabase db_;
    int version_ = 0;        // the schema version of the file as read
    bool ready_ = false;     // the file can be read
    bool writable_ = false;  // and written
    bool failed_ = false;
    // Calls of the line by key, oldest first, until their final state is written.
    std::map<quint64, Kept> kept_;
    int waiting_ = 0;
    bool writeQueued_ = false;
    QTimer retry_{this};
    int retryMs_ = 0;
};

PageKey pageKey(const StoredCall& call);

}  // namespace lineko::history
