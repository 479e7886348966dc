// The history's file over a real SQLite file in a scratch folder: what goes in
// comes out, the schema carries its version, and a file that is locked,
// read-only, damaged, on a full disk, shared with a second process or left by
// a killed one never stops the caller and is never made worse; the calls it
// refuses wait in memory until it takes them, and what is there is still shown.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>

#include "history/historystore.h"
#include "history/keptcaller.h"
#include "tests/history/historyfixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/qtprinters.h"
#include "tests/support/smalldisk.h"

namespace {

using namespace lineko::history;
using lineko::CallerAbsence;
using lineko::CallerData;
using lineko::testing::LockingProcess;
using lineko::testing::RawDatabase;
using lineko::testing::SmallDisk;
using lineko::testing::Unwritable;

// A fixed local time that the tests shift with addSecs and addDays, so the newest-first order of
// the calls they store is known beforehand.
const QDateTime kMorning(QDate(2024, 3, 9), QTime(9, 15, 30));

// GoogleTest builds a new fixture for each test, so each has a folder and a history file of its
// own. Stores made in a test's body are destroyed before dir_, so they close their file while the
// folder still exists.
class HistoryStoreTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test's body from running against a folder that was not made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString folder() const { return dir_.path(); }
    QString dbPath() const { return dir_.filePath(QString::fromLatin1(kHistoryFileName)); }
    // Returns an empty array when the file cannot be opened, so a missing file and an empty one
    // look the same to the caller.
    QByteArray fileBytes() const {
        QFile f(dbPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A folder refusing new files; false where even root is not stopped.
    bool protectsFolder() const {
        // Tries to create a file instead of reading permission bits, since those do not stop root.
        // The answer holds just for the moment of the call, so ask while the Unwritable guard is
        // alive.
        QFile probe(dir_.filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly)) return true;
        probe.remove();
        return false;
    }
    QTemporaryDir dir_;
};

// The modem line's caller, gathered from its report lines, as the file keeps
// it: the number or the reason for none, and the name; why a name is missing is
// not kept.
TEST_F(HistoryStoreTest, KeepsTheNumberOrItsReasonAndTheName) {
    using lineko::CallerField;
    using lineko::CallerLine;
    // The lines are merged in order into one caller; kept is what the store must give back and
    // shown is the text made from it. With only a name, the number is kept as an empty string and
    // the text falls back to "NO Enviado".
    struct Case {
        const char* what;
        std::vector<CallerLine> lines;
        CallerData kept;
        const char* shown;
    } cases[] = {
        {"no report", {}, {}, "NO Enviado"},
        {"number and name",
         {{CallerField::of("8475550001"), std::nullopt}, {std::nullopt, CallerField::of("ANA")}},
         CallerData::ofNumber("8475550001", "ANA"),
         "8475550001"},
        {"private",
         {{CallerField::missing(CallerAbsence::Private), std::nullopt}},
         CallerData::withoutNumber(CallerAbsence::Private),
         "Privado"},
        {"unavailable, name withheld",
         {{CallerField::missing(CallerAbsence::Unavailable),
           CallerField::missing(CallerAbsence::Private)}},
         CallerData::withoutNumber(CallerAbsence::Unavailable),
         "NO Disponible"},
        {"a reason for no number that names none",
         {{CallerField::missing(CallerAbsence::NotSent), std::nullopt}},
         CallerData::withoutNumber(CallerAbsence::NotSent),
         "NO Enviado"},
        {"only a name",
         {{std::nullopt, CallerField::of("JUAN")}},
         CallerData::ofNumber("", "JUAN"),
         "NO Enviado"},
    };
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    QSignalSpy added(&store, &HistoryStore::callAdded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallerData merged;
        // Each report line may bring a number, a name or both, and what it lacks leaves the other
        // half as it was: in "number and name" the first line gives 8475550001 and the second adds
        // ANA.
        for (const CallerLine& line : c.lines) merged.merge(line);
        const qint64 id = store.addCall(kMorning, merged, 1);
        ASSERT_GT(id, 0);
        const std::optional<StoredCall> stored = store.call(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->caller, c.kept);
        // takeLast also removes the signal it reads, so the spy is empty again for the next case.
        EXPECT_EQ(added.takeLast().at(0).value<StoredCall>().caller, c.kept)
            << "what the store says it added is what it holds";
        EXPECT_EQ(numberOrReason(stored->caller), QString::fromUtf8(c.shown));
    }
}

TEST_F(HistoryStoreTest, WhatIsStoredReadsBackNewestFirstAfterReopening) {
    {
        // This store lives in an inner scope so that it is closed before the second one opens:
        // what is read below comes from the file and not from the first store's memory.
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
        QSignalSpy added(&store, &HistoryStore::callAdded);
        const qint64 a = store.addCall(kMorning, {}, 1);
        ASSERT_GT(a, 0);
        // The call was added with no caller and one ring; the update replaces both. The
        // apostrophe, the double quotes and the accented letter would show a value pasted into the
        // SQL text or stored in the wrong encoding.
        ASSERT_TRUE(
            store.updateCall(a, CallerData::ofNumber("8475550001", "O'Brien, \"Ana\" Núñez"), 4));
        ASSERT_GT(store.addCall(kMorning.addSecs(60),
                                CallerData::withoutNumber(CallerAbsence::Private), 2),
                  a);
        ASSERT_GT(store.addCall(kMorning.addDays(1),
                                CallerData::withoutNumber(CallerAbsence::Unavailable, "x"), 1),
                  a);
        ASSERT_GT(store.addCall(kMorning.addDays(2), CallerData::ofNumber("5550123"), 3), a);
        ASSERT_GT(store.addCall(kMorning.addDays(3), CallerData::ofNumber("8475550001"), 1), a);
        // Five calls were added and one of them updated, so an update must not announce itself as
        // a new call.
        EXPECT_EQ(added.count(), 5);
        EXPECT_FALSE(store.failed());
    }
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    // Newest first: index 0 is the call three days on, 1 two days on, 2 one day on, 3 the one
    // sixty seconds on and 4 the first, updated call.
    const QList<StoredCall> calls = store.newest(10);
    ASSERT_EQ(calls.size(), 5);
    EXPECT_EQ(store.count(), 5);
    EXPECT_EQ(calls[0].start, kMorning.addDays(3));
    EXPECT_EQ(calls[1].caller, CallerData::ofNumber("5550123"));
    EXPECT_EQ(calls[2].caller, CallerData::withoutNumber(CallerAbsence::Unavailable, "x"));
    EXPECT_EQ(calls[3].caller.whyNoNumber(), CallerAbsence::Private);
    EXPECT_EQ(calls[3].rings, 2);
    const StoredCall& first = calls[4];
    EXPECT_EQ(first.caller, CallerData::ofNumber("8475550001", "O'Brien, \"Ana\" Núñez"));
    EXPECT_EQ(first.rings, 4);
    // The local date and time as they were at the ring.
    EXPECT_EQ(first.start.date(), kMorning.date());
    EXPECT_EQ(first.start.time(), kMorning.time());
    EXPECT_EQ(first.start.toMSecsSinceEpoch(), kMorning.toMSecsSinceEpoch());

    // Three of the five calls have a number and two of those share 8475550001. A number is listed
    // once, at the place of its latest call, and calls without a number add nothing.
    EXPECT_EQ(store.recentNumbers(10), QStringList({"8475550001", "5550123"}));
    EXPECT_EQ(store.recentNumbers(1), QStringList({"8475550001"}));

    QSignalSpy removed(&store, &HistoryStore::callsRemoved);
    // Two ids in one request give one callsRemoved signal, so a listener is told once per removal
    // and not once per call.
    ASSERT_TRUE(store.removeCalls({calls[0].id, calls[2].id}));
    EXPECT_EQ(removed.count(), 1);
    const QList<StoredCall> left = store.newest(10);
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left[0].id, calls[1].id);
    EXPECT_EQ(left[1].id, calls[3].id);
    // The removed call of day three was the latest from 8475550001. That number now rests on the
    // oldest call and drops behind 5550123.
    EXPECT_EQ(store.recentNumbers(10), QStringList({"5550123", "8475550001"}));
}

TEST_F(HistoryStoreTest, PagesCoverEveryCallOnceInOrderEvenWithEqualTimes) {
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    // Three calls in each second: the pages must not lose or repeat one at a seam.
    for (int i = 0; i < 450; ++i)
        ASSERT_GT(
            store.addCall(kMorning.addSecs(i / 3), CallerData::ofNumber(QString::number(i)), 1), 0);
    QList<StoredCall> all;
    std::optional<PageKey> after;
    // Pages of 200, 200 and 50 calls come back, then an empty one that ends the loop. The first
    // page ends at call 250, and calls 249 to 251 all start in second 83, so a key holding the
    // time alone would lose or repeat calls at that seam.
    for (;;) {
        const QList<StoredCall> page = store.newest(200, after);
        if (page.isEmpty()) break;
        all += page;
        after = pageKey(page.last());
    }
    ASSERT_EQ(all.size(), 450);
    // Calls of the same second must come latest added first, which makes the numbers run from 449
    // down to 0 without a gap.
    for (int i = 0; i < 450; ++i)
        EXPECT_EQ(all[i].caller.number.text, QString::number(449 - i)) << i;
}

TEST_F(HistoryStoreTest, SchemaCarriesItsVersionAndIsUpgradedOrLeftAlone) {
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
    }
    {
        // A separate connection, opened after the store has closed, shows what is in the file
        // itself and not what the store believes.
        RawDatabase raw(dbPath());
        EXPECT_EQ(raw.value("PRAGMA user_version").toInt(), HistoryStore::kSchemaVersion);
        EXPECT_EQ(raw.value("PRAGMA journal_mode").toString(), "wal");
        EXPECT_TRUE(raw.value("SELECT COUNT(*) FROM calls").isValid());
    }
    // An empty SQLite file (version 0) is set up as a new one.
    QFile::remove(dbPath());
    {
        RawDatabase raw(dbPath());
        // Creating a table makes SQLite write a real file but leaves user_version at 0, which is
        // what the store has to recognise as not yet set up.
        ASSERT_TRUE(raw.exec("CREATE TABLE other (x)"));
    }
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
        EXPECT_GT(store.addCall(kMorning, {}, 1), 0);
    }
    // A file of a newer release is not touched: no history here, and the file kept.
    {
        RawDatabase raw(dbPath());
        // Gives the file just written by the store a version above kSchemaVersion; its table and
        // its one call stay as they are.
        ASSERT_TRUE(raw.exec("PRAGMA user_version=99"));
    }
    HistoryStore store;
    EXPECT_FALSE(store.open(folder()));
    EXPECT_TRUE(store.failed());
    EXPECT_EQ(store.addCall(kMorning, {}, 1), -1);
    RawDatabase raw(dbPath());
    EXPECT_EQ(raw.value("PRAGMA user_version").toInt(), 99);
    // The one row is the call added before the version was raised, so the refused addCall has left
    // no trace.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM calls").toInt(), 1);
}

// A file the first version wrote (tests/data/history/llamadas-v1.sql).
void writeFirstVersionFile(const QString& path) {
    // The script is run line by line, so each statement must fit on one line and a comment must
    // start its line with two dashes. A failed ASSERT ends this helper, not the test that called
    // it.
    QFile script(QStringLiteral(LINEKO_TEST_DATA_DIR "/history/llamadas-v1.sql"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    RawDatabase raw(path);
    for (const QString& line : QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1String("--"))) continue;
        ASSERT_TRUE(raw.exec(line)) << qPrintable(line);
    }
}

// The entries mix a plain number, a pattern with a star and a number with a plus sign and spaces,
// with accents and both kinds of quotes in the names. They are compared as a list, so their order
// must survive too.
const QList<StoredContact> kContacts{{"955550123", "Mamá", "Permitir"},
                                     {"900*", "Publicidad", "Bloquear"},
                                     {"+34 600 00 00 00", "O'Brien, \"Ana\"", "Bloquear"}};

TEST_F(HistoryStoreTest, AFileOfTheFirstVersionIsUpgradedInPlaceKeepingItsCalls) {
    writeFirstVersionFile(dbPath());
    qint64 id = -1;
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
        const QList<StoredCall> calls = store.allCalls();
        ASSERT_EQ(calls.size(), 3);
        EXPECT_EQ(calls[2].caller.number.text, "955550123");
        EXPECT_EQ(calls[2].caller.name.text, "ANA GÓMEZ");
        EXPECT_EQ(calls[2].rings, 3);
        EXPECT_EQ(calls[1].caller.whyNoNumber(), CallerAbsence::Private);
        // Calls from before the upgrade have no marks of their own, so they must read as default
        // ones and not as an error.
        for (const StoredCall& call : calls) EXPECT_EQ(call.marks, CallMarks()) << call.id;
        EXPECT_TRUE(store.contacts().isEmpty());

        // Both new parts of the file take what they are for.
        ASSERT_TRUE(store.saveContacts(kContacts));
        id = store.addCall(kMorning, CallerData::ofNumber("900123456", "TELEVENTAS"), 1,
                           {QStringLiteral("Publicidad"), true});
        ASSERT_GT(id, 0);
        // The update passes the marks again along with the new ring count; the reopened file must
        // then show both the marks and two rings.
        ASSERT_TRUE(store.updateCall(id, CallerData::ofNumber("900123456", "TELEVENTAS"), 2,
                                     {QStringLiteral("Publicidad"), true}));
    }
    RawDatabase raw(dbPath());
    // Read through another connection after the store has closed, so the new version number must
    // have been committed together with intact content.
    EXPECT_EQ(raw.value("PRAGMA user_version").toInt(), 2);
    EXPECT_TRUE(raw.intact());
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    EXPECT_EQ(store.contacts(), kContacts);
    // A missing call becomes a default StoredCall, so the checks below fail with a readable
    // message instead of reading an empty optional.
    const StoredCall call = store.call(id).value_or(StoredCall());
    EXPECT_EQ(call.marks, (CallMarks{QStringLiteral("Publicidad"), true}));
    EXPECT_EQ(call.rings, 2);
    // The text from the marks comes first and the name the line sent follows in brackets, so
    // neither hides the other.
    EXPECT_EQ(shownName(call.caller, call.marks), "Publicidad (TELEVENTAS)");
    // Saved whole: a shorter book leaves nothing of the longer one behind.
    ASSERT_TRUE(store.saveContacts({kContacts[1]}));
    EXPECT_EQ(store.contacts(), QList<StoredContact>{kContacts[1]});
    ASSERT_TRUE(store.saveContacts({}));
    EXPECT_TRUE(store.contacts().isEmpty());
}

// Another program holding the file's write lock keeps the upgrade from
// happening, as a read-only file does: the calls and the book are still read,
// and nothing is saved.
TEST_F(HistoryStoreTest, AFileThatCannotBeUpgradedOrWrittenIsStillReadAndSavesNoBook) {
    writeFirstVersionFile(dbPath());
    {
        RawDatabase other(dbPath());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, before anything is written. Other
        // connections can still read but cannot start a write, and that includes the upgrade.
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
        HistoryStore store;
        // False does not mean that nothing is open: the same store goes on to return the three
        // calls and an empty book.
        EXPECT_FALSE(store.open(folder()));
        EXPECT_EQ(store.allCalls().size(), 3);
        EXPECT_TRUE(store.contacts().isEmpty());
        EXPECT_FALSE(store.saveContacts(kContacts));
        EXPECT_FALSE(store.writable());
        EXPECT_TRUE(store.failed());
        ASSERT_TRUE(other.exec("ROLLBACK"));
        // The refused upgrade must not have got half way: the file still carries version 1.
        EXPECT_EQ(other.value("PRAGMA user_version").toInt(), 1);
    }
    {
        HistoryStore store;
        // With the lock gone, the same file is upgraded by a plain open, so the earlier refusal
        // needs no repair.
        ASSERT_TRUE(store.open(folder()));
        ASSERT_TRUE(store.saveContacts(kContacts));
    }
    // A file of this version needs no upgrade, and opens; its book is read,
    // and saving it fails while the lock lasts.
    RawDatabase other(dbPath());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    HistoryStore store;
    store.open(folder());
    EXPECT_EQ(store.contacts(), kContacts);
    EXPECT_FALSE(store.saveContacts({}));
    EXPECT_TRUE(store.failed());
    ASSERT_TRUE(other.exec("ROLLBACK"));
    // The refused save was of an empty book. The old entries are still there, so a save that fails
    // must not have cleared them first.
    EXPECT_EQ(store.contacts(), kContacts);
}

TEST_F(HistoryStoreTest, AFileLockedByAnotherConnectionFailsAtOnceAndRecovers) {
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    ASSERT_GT(store.addCall(kMorning, {}, 1), 0);
    RawDatabase other(dbPath());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    // This row is not committed, so the store must not see it: newest(10) still gives one call
    // while the transaction is open, and the ROLLBACK takes the row away.
    ASSERT_TRUE(other.exec("INSERT INTO calls (start_ms, utc_offset) VALUES (0, 0)"));

    QSignalSpy failed(&store, &HistoryStore::failedChanged);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(store.addCall(kMorning.addSecs(10), {}, 1), -1);
    // Its own busy timeout, not SQLite's or Qt's default of seconds.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(store.failed());
    // The state changed once, from working to failed, and the signal carries the new state.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toBool());
    // Readers are not held up by the writer.
    EXPECT_EQ(store.newest(10).size(), 1);

    ASSERT_TRUE(other.exec("ROLLBACK"));
    EXPECT_GT(store.addCall(kMorning.addSecs(20), {}, 1), 0);
    EXPECT_FALSE(store.failed());
    // The first call and the one after the ROLLBACK. The call refused in between is not written
    // later: addCall answers -1 and leaves it to its caller, while keepCall holds on to what is
    // refused.
    EXPECT_EQ(store.count(), 2);
}

TEST_F(HistoryStoreTest, ReadOnlyFilesAndFoldersFailWithoutLosingTheHistory) {
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
        ASSERT_GT(store.addCall(kMorning, CallerData::ofNumber("5550123"), 2), 0);
    }
    {
        // Both the file and its folder are guarded. Locals are destroyed in reverse order, so the
        // store closes while both still refuse writes, and then the guards go, also when the test
        // is skipped.
        const Unwritable file(dbPath());
        const Unwritable dir(folder());
        if (!protectsFolder()) GTEST_SKIP() << "cannot make a folder unwritable here";
        HistoryStore store;
        store.open(folder());
        EXPECT_EQ(store.addCall(kMorning.addSecs(10), {}, 1), -1);
        EXPECT_TRUE(store.failed());
    }
    {
        // Nothing of what was there is lost.
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
        const QList<StoredCall> calls = store.allCalls();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].caller.number.text, "5550123");
        EXPECT_EQ(calls[0].rings, 2);
    }
    {
        // A folder that refuses new files, with no history in it yet.
        QFile::remove(dbPath());
        // The guard of the earlier block is gone by now, which is why the old file could be
        // removed before the folder is closed again.
        const Unwritable dir(folder());
        HistoryStore store;
        EXPECT_FALSE(store.open(folder()));
        EXPECT_EQ(store.addCall(kMorning, {}, 1), -1);
        EXPECT_TRUE(store.failed());
    }
    // Writable again: a new history starts and the next change clears the failure.
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    EXPECT_GT(store.addCall(kMorning, {}, 1), 0);
    EXPECT_FALSE(store.failed());
}

// SQLite's write-ahead log needs its side files even to read, and neither a
// folder that refuses new files nor a full disk lets it make them.
TEST_F(HistoryStoreTest, AReadOnlyFolderOrAFullDiskStillShowsTheHistory) {
    // Counts the variants that could really be run. Each may be impossible on a given machine, and
    // the whole test is reported as skipped just when neither ran.
    int tried = 0;
    for (const bool fullDisk : {false, true}) {
        SCOPED_TRACE(fullDisk ? "a full disk" : "a read-only folder");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Declared after the folder it is mounted on, so it is destroyed before QTemporaryDir
        // removes that folder.
        std::unique_ptr<SmallDisk> disk;
        if (fullDisk) {
            disk = std::make_unique<SmallDisk>(dir.path(), "256k");
            if (!disk->mounted()) {
                std::cerr << "skipped: cannot mount a small tmpfs here (" << disk->error() << ")\n";
                continue;
            }
        }
        {
            // Closed before the folder is shut or the disk filled: the last connection to leave
            // folds the write-ahead log into the database and removes the side files. With those
            // still there, the case to be tested would not arise.
            HistoryStore store;
            ASSERT_TRUE(store.open(dir.path()));
            ASSERT_GT(store.addCall(kMorning, CallerData::ofNumber("5550123", "ANA"), 2), 0);
            ASSERT_GT(store.addCall(kMorning.addSecs(60),
                                    CallerData::withoutNumber(CallerAbsence::Private), 1),
                      0);
        }
        const QString path = dir.filePath(QString::fromLatin1(kHistoryFileName));
        ASSERT_FALSE(QFile::exists(path + "-shm")) << "the side files outlived the store";
        // Held by pointers so that the guards can be lifted in the middle of the round, while the
        // store that met the refusal is still alive.
        std::unique_ptr<Unwritable> file, folder;
        if (fullDisk) {
            disk->fill(0);
        } else {
            file = std::make_unique<Unwritable>(path);
            folder = std::make_unique<Unwritable>(dir.path());
            // The same probe as protectsFolder, but on this round's own folder and not on the
            // fixture's.
            QFile probe(dir.filePath("probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                std::cerr << "skipped: cannot make a folder unwritable here\n";
                continue;
            }
        }
        ++tried;
        HistoryStore store;
        // open reports failure because nothing can be written, yet the calls must still be
        // readable through this same store.
        EXPECT_FALSE(store.open(dir.path()));
        EXPECT_TRUE(store.failed());
        const QList<StoredCall> calls = store.newest(10);
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[1].caller, CallerData::ofNumber("5550123", "ANA"));
        EXPECT_EQ(calls[1].rings, 2);
        EXPECT_EQ(calls[0].caller.whyNoNumber(), CallerAbsence::Private);
        EXPECT_EQ(store.count(), 2);
        EXPECT_EQ(store.addCall(kMorning.addSecs(120), {}, 1), -1);
        EXPECT_EQ(store.newest(10).size(), 2);

        // With room again the same store writes, and nothing was lost.
        if (fullDisk) {
            disk->empty();
        } else {
            folder.reset();
            file.reset();
        }
        // The store is not reopened: the write itself has to find out that the file takes changes
        // again. The count of 3 is the two old calls and this one, without the one refused at 120
        // seconds.
        EXPECT_GT(store.addCall(kMorning.addSecs(180), CallerData::ofNumber("1"), 1), 0);
        EXPECT_FALSE(store.failed());
        EXPECT_EQ(store.count(), 3);
    }
    if (tried == 0) GTEST_SKIP() << "needs root or CAP_SYS_ADMIN (tmpfs, immutable folders)";
}

TEST_F(HistoryStoreTest, CallsTheFileRefusesWaitAndAreWrittenOnceTheLockGoes) {
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    ASSERT_GT(store.addCall(kMorning, CallerData::ofNumber("111"), 1), 0);
    // The retry timer is reached as a child object of the store. A second timer in the store would
    // make this check fail, and then the right one has to be picked out.
    const QList<QTimer*> timers = store.findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    QTimer* retry = timers.first();
    EXPECT_FALSE(retry->isActive());

    LockingProcess lock(dbPath());
    ASSERT_TRUE(lock.locked());
    QSignalSpy waiting(&store, &HistoryStore::waitingChanged);
    // One call as the line brings it, in three steps, and a second one.
    store.keepCall(1, kMorning.addSecs(60), {}, 1, false);
    // keepCall leaves the writing to the event loop, so the refusal and the failed state show up
    // after events have been processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(store.waitingCount(), 1);
    EXPECT_TRUE(store.failed());
    store.keepCall(1, kMorning.addSecs(60), CallerData::ofNumber("5550123", "ANA"), 1, false);
    store.keepCall(1, kMorning.addSecs(60), CallerData::ofNumber("5550123", "ANA"), 4, true);
    store.keepCall(2, kMorning.addSecs(600), CallerData::withoutNumber(CallerAbsence::Private), 2,
                   true);
    QCoreApplication::processEvents();
    EXPECT_EQ(store.waitingCount(), 2);
    EXPECT_TRUE(retry->isActive());
    EXPECT_EQ(store.count(), 1);
    ASSERT_FALSE(waiting.isEmpty());
    EXPECT_EQ(waiting.last().at(0).toInt(), 2);

    lock.release();
    // Nothing here calls writeWaiting: while the event loop runs, the retry timer alone must bring
    // the calls into the file.
    EXPECT_EVENTUALLY_EQ(store.waitingCount(), 0, 5000);
    EXPECT_FALSE(store.failed());
    EXPECT_FALSE(retry->isActive()) << "a timer runs with nothing waiting";
    const QList<StoredCall> calls = store.newest(10);
    // The call stored before the lock and the two that waited. The three steps of key 1 have
    // become a single row with their last values, the name ANA and four rings.
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].caller.whyNoNumber(), CallerAbsence::Private);
    EXPECT_EQ(calls[0].rings, 2);
    EXPECT_EQ(calls[1].caller, CallerData::ofNumber("5550123", "ANA"));
    EXPECT_EQ(calls[1].rings, 4);
    EXPECT_EQ(calls[1].start, kMorning.addSecs(60));
    EXPECT_EQ(waiting.last().at(0).toInt(), 0);
}

TEST_F(HistoryStoreTest, TheTriesComeLessOftenWhileTheFileRefusesAndStopWhenItTakes) {
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    QTimer* retry = store.findChild<QTimer*>();
    ASSERT_TRUE(retry);
    RawDatabase other(dbPath());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    store.keepCall(7, kMorning, CallerData::ofNumber("5550123"), 1, true);
    QList<int> pauses;
    // Calling writeWaiting directly stands for the timer firing, so the ten refusals need not wait
    // out the real pauses.
    for (int i = 0; i < 10; ++i) {
        store.writeWaiting();
        ASSERT_TRUE(retry->isActive());
        pauses << retry->interval();
    }
    EXPECT_EQ(pauses.first(), HistoryStore::kFirstRetryMs);
    for (int i = 1; i < pauses.size(); ++i)
        EXPECT_EQ(pauses[i], std::min(pauses[i - 1] * 2, HistoryStore::kLastRetryMs)) << i;
    // Nine doublings follow the first pause, so the tenth would be 512 times kFirstRetryMs without
    // the limit. Constants further apart than that need more rounds here.
    EXPECT_EQ(pauses.last(), HistoryStore::kLastRetryMs);

    ASSERT_TRUE(other.exec("ROLLBACK"));
    store.writeWaiting();
    EXPECT_FALSE(retry->isActive());
    EXPECT_EQ(store.count(), 1);
    // A new refusal starts again from the first pause.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    store.keepCall(8, kMorning.addSecs(60), {}, 1, true);
    store.writeWaiting();
    EXPECT_EQ(retry->interval(), HistoryStore::kFirstRetryMs);
    // The lock is released before the store goes, since the store writes what still waits when it
    // is destroyed.
    ASSERT_TRUE(other.exec("ROLLBACK"));
}

TEST_F(HistoryStoreTest, AtMostTheLastThousandCallsWait) {
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    RawDatabase other(dbPath());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    // Five calls too many: keys 1 to 5 must be dropped, so the oldest call left is number kept -
    // kMaxWaiting + 1, which is 6.
    const int kept = HistoryStore::kMaxWaiting + 5;
    for (int key = 1; key <= kept; ++key)
        store.keepCall(quint64(key), kMorning.addSecs(key),
                       CallerData::ofNumber(QString::number(key)), 1, true);
    EXPECT_EQ(store.waitingCount(), HistoryStore::kMaxWaiting);
    ASSERT_TRUE(other.exec("ROLLBACK"));
    // One call empties the whole queue, not one entry per try.
    store.writeWaiting();
    EXPECT_EQ(store.waitingCount(), 0);
    const QList<StoredCall> calls = store.allCalls();
    ASSERT_EQ(calls.size(), HistoryStore::kMaxWaiting);
    EXPECT_EQ(calls.first().caller.number.text, QString::number(kept));
    EXPECT_EQ(calls.last().caller.number.text,
              QString::number(kept - HistoryStore::kMaxWaiting + 1));
}

// The store goes at the program's end, before the event loop came to write.
TEST_F(HistoryStoreTest, WhatWaitsIsWrittenWhenTheStoreGoes) {
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
        // The last argument is false, as for a call still going on, and no events are processed
        // afterwards. The store's destructor is thus the one that has to write it, with the three
        // rings known so far.
        store.keepCall(1, kMorning, CallerData::ofNumber("5550123", "ANA"), 3, false);
        EXPECT_EQ(store.count(), 0) << "written before the event loop came to it";
    }
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    const QList<StoredCall> calls = store.allCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].caller.name.text, "ANA");
    EXPECT_EQ(calls[0].rings, 3);
}

TEST_F(HistoryStoreTest, DamagedFilesFailAndAreLeftAsTheyWere) {
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
        // Enough calls to spread over several pages, so that there is something to damage behind
        // the first one.
        for (int i = 0; i < 300; ++i)
            store.addCall(kMorning.addSecs(i), CallerData::ofNumber("5550123", "x"), 1);
    }
    // Read after the store has closed: while it is open, committed calls may still sit in the
    // write-ahead log and be absent from this file.
    QFile good(dbPath());
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray database = good.readAll();
    good.close();
    ASSERT_GT(database.size(), 8192);
    // A fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(7);
    QByteArray noise(16384, '\0');
    for (char& c : noise) c = char(random());
    QByteArray scribbled = database;
    // The first 4096 bytes stay whole and every seventh byte after them is overwritten. The file
    // still looks like a database, and the damage shows when the later pages are read.
    for (int i = 4096; i < scribbled.size(); i += 7) scribbled[i] = char(random());
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"text", QByteArray("Lineko\r\n").repeated(500)},
        {"random bytes", noise},
        {"a database with its pages written over", scribbled},
        {"a database cut after its first page", database.left(4096)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Side files left by the case before belong to other bytes and must not be met by the new
        // content.
        QFile::remove(dbPath() + "-wal");
        QFile::remove(dbPath() + "-shm");
        QFile f(dbPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        f.close();
        {
            HistoryStore store;
            // The result is not checked, because it depends on the damage: a file with its first
            // page whole may well open and fail later.
            store.open(folder());
            const qint64 id = store.addCall(kMorning, {}, 1);
            const bool updated = id > 0 && store.updateCall(id, CallerData::ofNumber("1"), 2);
            // With schema version 2 this asks for up to 1000 calls, more than the 300 written, so
            // the read goes through all that can be reached. Neither result is checked; the reads
            // just have to return.
            store.newest(HistoryStore::kSchemaVersion * 500);
            store.count();
            EXPECT_TRUE(store.failed() || !updated) << "a write into a damaged file went through";
        }
        // The first 16 bytes are the mark by which SQLite knows its own files. Text and noise lack
        // it and must be left byte for byte as they were; the two cases that keep it are not
        // compared, since SQLite may write into them.
        if (c.bytes.left(16) != database.left(16)) {
            EXPECT_EQ(fileBytes(), c.bytes);
        }
    }
}

TEST_F(HistoryStoreTest, AFullDiskFailsTheWritesAndTheHistoryComesBackWithRoom) {
    // Mounted over the fixture's folder before the store is made, so the store closes its file
    // before the disk goes.
    SmallDisk disk(folder(), "256k");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error()
                     << "); this test needs root or CAP_SYS_ADMIN";
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    QList<qint64> stored;
    for (int i = 0; i < 10; ++i)
        stored << store.addCall(kMorning.addSecs(i), CallerData::ofNumber("5550123"), 1);
    ASSERT_FALSE(store.failed());
    disk.fill(0);

    // Long names fill pages fast: the writes must start failing, quietly.
    const QString name(1500, QLatin1Char('n'));
    int failures = 0;
    // Stops at the fifth refusal, or after 390 tries if the disk somehow never fills. Calls that
    // still fit are remembered in stored.
    for (int i = 10; i < 400 && failures < 5; ++i) {
        const qint64 id =
            store.addCall(kMorning.addSecs(i), CallerData::ofNumber("5550123", name), 1);
        if (id < 0)
            ++failures;
        else
            stored << id;
    }
    EXPECT_EQ(failures, 5);
    EXPECT_TRUE(store.failed());

    disk.empty();
    const qint64 after = store.addCall(kMorning.addSecs(500), CallerData::ofNumber("1"), 1);
    EXPECT_GT(after, 0);
    EXPECT_FALSE(store.failed());
    stored << after;
    RawDatabase raw(dbPath());
    EXPECT_TRUE(raw.intact());
    // The rows must match the ids handed out exactly: a refused call that was written after all,
    // or an accepted one that was lost, would change the count.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM calls").toInt(), stored.size());
}

// The helper writes calls until it is killed; `first` numbers its calls.
struct Killer {
    // The state is checked first because processId is 0 for a process that is not running, and
    // kill with pid 0 signals the whole process group, the test included. SIGKILL cannot be
    // caught, so the helper gets no chance to close its file.
    void operator()(QProcess* p) const {
        if (p->state() != QProcess::NotRunning) {
            ::kill(pid_t(p->processId()), SIGKILL);
            p->waitForFinished();
        }
        delete p;
    }
};
using Writer = std::unique_ptr<QProcess, Killer>;

// The helper's error output goes straight to the test's own, while its standard output is kept for
// lastEnded. start returns before the program runs, so callers use waitForStarted.
Writer startWriter(const QString& folder, int first) {
    Writer p(new QProcess);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(LINEKO_STORE_HELPER), {folder, QString::number(first)});
    return p;
}

// The last "ended N" line the helper printed, once it has printed at least `atLeast`.
long lastEnded(QProcess* p, long atLeast, QByteArray& out) {
    // All output so far stays in the caller's buffer and is split anew on each pass, so a line cut
    // between two reads is read again once it is complete. After about 20 seconds the function
    // returns what it has, possibly less than atLeast, so callers compare the result.
    long last = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        p->waitForReadyRead(200);
        out += p->readAllStandardOutput();
        const QList<QByteArray> lines = out.split('\n');
        for (const QByteArray& l : lines)
            if (l.startsWith("ended ")) last = l.mid(6).toLong();
        if (last >= atLeast) break;
    }
    return last;
}

TEST_F(HistoryStoreTest, AProcessKilledMidCallLeavesEveryEndedCallAndAFileThatOpens) {
    std::mt19937 random(11);
    long first = 1;
    // The rounds share one folder, so the later ones start from a file that a killed process has
    // already left behind.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        qint64 before = 0;
        {
            HistoryStore store;
            store.open(folder());
            before = store.count();
        }
        Writer writer = startWriter(folder(), int(first));
        ASSERT_TRUE(writer->waitForStarted());
        QByteArray out;
        // Between 20 and 49 calls past the first number: in the first round the target lies from
        // 21 to 50.
        const long target = first + 20 + long(random() % 30);
        ASSERT_GE(lastEnded(writer.get(), target, out), target);
        // Somewhere in the middle of a call: no telling which write it was at.
        QThread::usleep(random() % 3000);
        ::kill(pid_t(writer->processId()), SIGKILL);
        writer->waitForFinished();
        // The helper may have ended more calls between reaching the target and being killed. Their
        // lines must be counted too, or the upper limit on the count below would be too low.
        out += writer->readAllStandardOutput();
        long ended = 0;
        for (const QByteArray& l : out.split('\n'))
            if (l.startsWith("ended ")) ended = l.mid(6).toLong();
        writer.reset();

        HistoryStore store;
        // The killed process left its write-ahead log behind, and this open has to recover from
        // it.
        ASSERT_TRUE(store.open(folder()));
        {
            RawDatabase raw(dbPath());
            EXPECT_TRUE(raw.intact());
        }
        // Every call reported ended is there whole; at most the one in progress is not.
        for (const StoredCall& c : store.allCalls()) {
            const long n = c.caller.number.text.toLong();
            // The file also holds calls from earlier rounds and the ones added without a number,
            // which read as 0. Just the numbers this round reported as ended must show their final
            // three rings.
            if (n >= first && n <= ended) {
                EXPECT_EQ(c.rings, 3) << n;
            }
        }
        QSet<long> seen;
        for (const StoredCall& c : store.allCalls()) seen.insert(c.caller.number.text.toLong());
        for (long n = first; n <= ended; ++n) EXPECT_TRUE(seen.contains(n)) << n;
        // With an empty file, first at 1 and ended at 40, this is 40, and the count may be 40 or
        // 41: the extra one is the call that was cut off.
        const qint64 whole = before + (ended - first + 1);
        EXPECT_GE(store.count(), whole);
        EXPECT_LE(store.count(), whole + 1);
        // Leaves a gap, so that the call cut off at ended + 1 cannot be taken for one of the next
        // round.
        first = ended + 1000;
        // The recovered file must take new calls as well. This one is part of the next round's
        // before.
        ASSERT_GT(store.addCall(kMorning, {}, 1), 0);
    }
}

TEST_F(HistoryStoreTest, TwoProcessesWritingOneFolderLeaveItWhole) {
    {
        // Creates the file first, so that the two processes compete over writing calls and not
        // over setting up the schema.
        HistoryStore store;
        ASSERT_TRUE(store.open(folder()));
    }
    Writer writer = startWriter(folder(), 100000);
    ASSERT_TRUE(writer->waitForStarted());
    QByteArray out;
    // Waits until the helper has ended at least one call past its first, so that it is known to be
    // writing when this process begins.
    ASSERT_GE(lastEnded(writer.get(), 100001, out), 100001);
    HistoryStore store;
    ASSERT_TRUE(store.open(folder()));
    QList<qint64> mine;
    for (int i = 0; i < 100; ++i) {
        const qint64 id = store.addCall(kMorning.addSecs(i), CallerData::ofNumber("mine"), 1);
        // A call may be refused while the helper holds the lock, and that is allowed. Just the ids
        // that were handed out are looked up afterwards.
        if (id > 0) mine << id;
    }
    ::kill(pid_t(writer->processId()), SIGKILL);
    writer->waitForFinished();
    writer.reset();
    EXPECT_GT(mine.size(), 50) << "the other writer kept this one out most of the time";
    RawDatabase raw(dbPath());
    EXPECT_TRUE(raw.intact());
    for (qint64 id : mine) {
        const auto c = store.call(id);
        ASSERT_TRUE(c) << id;
        // The helper numbers its calls, so the text "mine" shows that an id handed out here leads
        // to this process's row and not to one of the helper's.
        EXPECT_EQ(c->caller.number.text, "mine");
    }
}

}  // namespace
