// The history as a view sees it: the table, its pages, live changes, the recent
// numbers for the number entry, the CSV export, and the call log that fills it.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>

#include "history/calllog.h"
#include "history/csvexport.h"
#include "history/historymodel.h"
#include "history/historystore.h"
#include "tests/history/csvparse.h"
#include "tests/history/historyfixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/faketime.h"
#include "tests/support/qtprinters.h"

namespace {

using namespace lineko::history;
using lineko::CallerAbsence;
using lineko::CallerData;
using lineko::testing::parseCsv;

const QDateTime kBase(QDate(2024, 3, 9), QTime(20, 38, 5));

class HistoryModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(store_.open(dir_.path()));
    }
    QString cell(const HistoryModel& m, int row, int column) const {
        return m.data(m.index(row, column)).toString();
    }
    QTemporaryDir dir_;
    HistoryStore store_;
};

TEST_F(HistoryModelTest, RowsAreNewestFirstWithWordsForMissingNumbers) {
    store_.addCall(kBase, CallerData::ofNumber("8475550001", "ANA GÓMEZ"), 3);
    store_.addCall(kBase.addSecs(60), CallerData::withoutNumber(CallerAbsence::NotSent), 2);
    store_.addCall(kBase.addSecs(120), CallerData::withoutNumber(CallerAbsence::Private), 1);
    store_.addCall(kBase.addSecs(180), CallerData::withoutNumber(CallerAbsence::Unavailable, "x"),
                   4);
    store_.addCall(kBase.addDays(1), {}, 5);  // no report at all
    HistoryModel model(&store_);
    ASSERT_EQ(model.rowCount(), 5);
    ASSERT_EQ(model.columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"Fecha", "Hora", "Número", "Nombre", "Timbres", "Acción"}));
    const QStringList numbers{"NO Enviado", "NO Disponible", "Privado", "NO Enviado", "8475550001"};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(cell(model, r, HistoryModel::Number), numbers[r]) << r;
    EXPECT_EQ(cell(model, 0, HistoryModel::Date), "10/03/2024");
    EXPECT_EQ(cell(model, 4, HistoryModel::Date), "09/03/2024");
    EXPECT_EQ(cell(model, 4, HistoryModel::Time), "20:38:05");
    EXPECT_EQ(cell(model, 4, HistoryModel::Name), "ANA GÓMEZ");
    EXPECT_EQ(cell(model, 4, HistoryModel::Rings), "3");
    EXPECT_EQ(model.data(model.index(4, 0), HistoryModel::NumberRole).toString(), "8475550001");
    EXPECT_EQ(model.data(model.index(2, 0), HistoryModel::NumberRole).toString(), "");
}

TEST_F(HistoryModelTest, ALongHistoryIsReadAPageAtATime) {
    const int total = HistoryModel::kPageSize * 2 + 37;
    for (int i = 0; i < total; ++i)
        store_.addCall(kBase.addSecs(i), CallerData::ofNumber(QString::number(i)), 1);
    HistoryModel model(&store_);
    EXPECT_EQ(model.rowCount(), HistoryModel::kPageSize);
    int pages = 1;
    while (model.canFetchMore()) {
        model.fetchMore();
        ++pages;
    }
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(model.rowCount(), total);
    for (int r = 0; r < total; ++r)
        ASSERT_EQ(cell(model, r, HistoryModel::Number), QString::number(total - 1 - r)) << r;
}

// Removing rows one at a time costs the view and its selection a pass over
// every row each time: a run of neighbours leaves in one step.
TEST_F(HistoryModelTest, RemovedCallsLeaveInOneStepForEachRunOfRows) {
    constexpr int kCalls = 1000;
    const struct {
        const char* name;
        std::function<bool(int)> removed;  // by row, newest first
        int removals;                      // rowsRemoved signals; 0: one change of layout
    } cases[] = {
        {"one run", [](int row) { return row >= 100 && row < 900; }, 1},
        {"three runs", [](int row) { return row < 10 || (row >= 500 && row < 510) || row >= 990; },
         3},
        {"every other row", [](int row) { return row % 2 == 0; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        HistoryStore store;
        ASSERT_TRUE(store.open(dir.path()));
        ASSERT_TRUE(lineko::testing::fillHistory(store.filePath(), kCalls, kBase));
        HistoryModel model(&store);
        while (model.canFetchMore()) model.fetchMore();
        ASSERT_EQ(model.rowCount(), kCalls);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        QList<qint64> ids;
        QStringList left;
        int keptRow = -1, goneRow = -1;
        for (int row = 0; row < kCalls; ++row) {
            if (c.removed(row)) {
                ids << model.callAt(row).id;
                goneRow = row;
            } else {
                left << model.callAt(row).caller.number.text;
                if (keptRow < 0 && row > 0) keptRow = row;
            }
        }
        const QPersistentModelIndex kept = model.index(keptRow, HistoryModel::Name);
        const QPersistentModelIndex gone = model.index(goneRow, HistoryModel::Number);
        const QString keptName = kept.data().toString();
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        ASSERT_TRUE(store.removeCalls(ids));
        EXPECT_EQ(removed.count(), c.removals);
        EXPECT_EQ(layout.count(), c.removals == 0 ? 1 : 0);
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.callAt(row).caller.number.text;
        EXPECT_EQ(shown, left);
        EXPECT_TRUE(kept.isValid());
        EXPECT_EQ(kept.data().toString(), keptName);
        EXPECT_FALSE(gone.isValid());
    }
}

TEST_F(HistoryModelTest, CallsStoredWhileShownAppearAtOnce) {
    store_.addCall(kBase, CallerData::ofNumber("111"), 1);
    HistoryModel model(&store_);
    RecentNumbersModel recent(&store_);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const qint64 id = store_.addCall(kBase.addSecs(30), {}, 1);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(cell(model, 0, HistoryModel::Number), "NO Enviado");
    store_.updateCall(id, CallerData::ofNumber("222", "BETO"), 3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cell(model, 0, HistoryModel::Number), "222");
    EXPECT_EQ(cell(model, 0, HistoryModel::Name), "BETO");
    EXPECT_EQ(cell(model, 0, HistoryModel::Rings), "3");
    EXPECT_EQ(recent.stringList(), QStringList({"222", "111"}));

    store_.removeCalls({id});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(model, 0, HistoryModel::Number), "111");
    EXPECT_EQ(recent.stringList(), QStringList({"111"}));
}

// The number entry dials what the completer offers: a caller's number only as
// its dial digits, once, and not at all when it holds anything else.
TEST_F(HistoryModelTest, RecentNumbersOfferOnlyWhatCanBeCalledBackAsItIsDialled) {
    store_.addCall(kBase, CallerData::ofNumber("5550123"), 1);
    store_.addCall(kBase.addSecs(60), CallerData::ofNumber("5;S0=1"), 1);
    store_.addCall(kBase.addSecs(120), CallerData::ofNumber("(555) 0199"), 1);
    store_.addCall(kBase.addSecs(180), CallerData::ofNumber("555-0123"), 1);
    store_.addCall(kBase.addSecs(240), CallerData::ofNumber("1234567890123"), 1);
    store_.addCall(kBase.addSecs(300), CallerData::withoutNumber(CallerAbsence::Private), 1);
    RecentNumbersModel recent(&store_);
    EXPECT_EQ(recent.stringList(), QStringList({"5550123", "5550199"}));
    // A later call of the same hostile caller changes nothing offered.
    store_.addCall(kBase.addSecs(360), CallerData::ofNumber("0;ATH"), 1);
    EXPECT_EQ(recent.stringList(), QStringList({"5550123", "5550199"}));
}

TEST_F(HistoryModelTest, TheCsvParsesBackToWhatIsStored) {
    store_.addCall(kBase, CallerData::ofNumber("8475550001", "O'Brien, \"Ana\"\r\nsegunda línea"),
                   3);
    store_.addCall(kBase.addSecs(60), CallerData::withoutNumber(CallerAbsence::Private), 1);
    store_.addCall(kBase.addSecs(120), CallerData::ofNumber("5550123", "Peña, José"), 2);
    const QByteArray csv = historyCsv(store_.allCalls());
    // A byte order mark, so that a spreadsheet reads the file as UTF-8.
    ASSERT_TRUE(
        csv.startsWith("\xEF\xBB\xBF"
                       "Fecha,Hora,"));
    EXPECT_TRUE(csv.endsWith("\r\n"));
    const QList<QStringList> rows = parseCsv(csv.mid(3));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], QStringList({"Fecha", "Hora", "Número", "Nombre", "Timbres"}));
    EXPECT_EQ(rows[1], QStringList({"2024-03-09", "20:40:05", "5550123", "Peña, José", "2"}));
    EXPECT_EQ(rows[2], QStringList({"2024-03-09", "20:39:05", "Privado", "", "1"}));
    EXPECT_EQ(rows[3], QStringList({"2024-03-09", "20:38:05", "8475550001",
                                    "O'Brien, \"Ana\"\r\nsegunda línea", "3"}));
    EXPECT_EQ(parseCsv(historyCsv({}).mid(3)).size(), 1);
    // The address book's name first, the exchange's beside it; a formula in
    // either is still defused.
    StoredCall named = store_.allCalls().first();
    named.marks = {QStringLiteral("=Mamá"), true};
    EXPECT_EQ(parseCsv(csvRow(named)).first(),
              QStringList({"2024-03-09", "20:40:05", "5550123", "'=Mamá (Peña, José)", "2"}));
}

// What a spreadsheet would take for a formula is written as text: a single
// quote in front, inside a quoted field. Only the first character counts.
TEST(CsvExport, CellsThatWouldBeFormulasAreWrittenAsText) {
    const struct {
        const char* number;
        const char* name;
        QByteArray cells;  // the number's and the name's, as written
    } cases[] = {
        {"=1+2", "", "\"'=1+2\","},
        {"5550123", "=HYPERLINK(\"http://x\",\"y\")",
         "5550123,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+34911223344", "@SUM(A1)", "\"'+34911223344\",\"'@SUM(A1)\""},
        {"-2+3", "\tTAB", "\"'-2+3\",\"'\tTAB\""},
        {"5550123", "\r=1", "5550123,\"'\r=1\""},
        {"5550123", "ANA=1-2", "5550123,ANA=1-2"},
        {"5550123", " =1", "5550123, =1"},
        {"5550123", "", "5550123,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredCall call;
        call.start = kBase;
        call.caller = CallerData::ofNumber(QString::fromUtf8(c.number), QString::fromUtf8(c.name));
        call.rings = 1;
        const QByteArray line = csvRow(call);
        EXPECT_EQ(line, "2024-03-09,20:38:05," + c.cells + ",1\r\n");
        // Read back, the caller's text is all there, behind the quote.
        const QList<QStringList> rows = parseCsv(line);
        ASSERT_EQ(rows.size(), 1);
        ASSERT_EQ(rows[0].size(), 5);
        for (const auto& [cell, text] : {std::pair{rows[0][2], call.caller.number.text},
                                         std::pair{rows[0][3], call.caller.name.text}}) {
            EXPECT_TRUE(cell == text || cell == "'" + text) << cell.toStdString();
        }
    }
}

void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST_F(HistoryModelTest, TheCallLogWritesEachCallAsItHappens) {
    lineko::testing::FakeTime now(kBase);
    CallLog log(&store_, now);
    QSignalSpy started(&log, &CallLog::callStarted);
    QSignalSpy reported(&log, &CallLog::callReported);
    QSignalSpy rang(&log, &CallLog::callRang);
    QSignalSpy ended(&log, &CallLog::callEnded);

    // A report just ahead of the first ring, as some countries send it.
    log.report(CallerData::ofNumber("8475550001", "ANA"));
    now.advance(300);
    log.ring();
    EXPECT_EQ(store_.count(), 0) << "the ring's write must wait for the event loop";
    drain();
    ASSERT_EQ(store_.count(), 1);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(reported.count(), 0);
    EXPECT_EQ(store_.newest(1)[0].caller.number.text, "8475550001");

    for (int ring = 0; ring < 2; ++ring) {
        now.advance(5000);
        log.ring();
    }
    now.advance(8000);
    log.checkEnd();
    drain();
    ASSERT_EQ(ended.count(), 1);
    // Each ring after the first, with the count so far.
    ASSERT_EQ(rang.count(), 2);
    EXPECT_EQ(rang.at(1).at(0).value<Call>().rings, 3);
    StoredCall first = store_.newest(1)[0];
    EXPECT_EQ(first.rings, 3);
    EXPECT_EQ(first.start, kBase.addMSecs(300));

    // A second call, whose report comes after its first ring.
    now.advance(30000);
    log.ring();
    now.advance(1000);
    log.report(CallerData::withoutNumber(CallerAbsence::Private));
    now.advance(9000);
    log.checkEnd();
    drain();
    EXPECT_EQ(reported.count(), 1);
    ASSERT_EQ(store_.count(), 2);
    const StoredCall second = store_.newest(1)[0];
    EXPECT_EQ(second.caller.whyNoNumber(), CallerAbsence::Private);
    EXPECT_EQ(second.rings, 1);
}

// A clean exit within the 8 s after the last ring: no end came, the rings did.
TEST_F(HistoryModelTest, ACleanExitKeepsTheCallInProgressWithItsRings) {
    lineko::testing::FakeTime now(kBase);
    const auto ringThrice = [&now](CallLog& log) {
        log.ring();
        log.report(CallerData::ofNumber("8475550001", "ANA"));
        for (int ring = 0; ring < 2; ++ring) {
            now.advance(5000);
            log.ring();
        }
        now.advance(2000);
    };
    {
        CallLog log(&store_, now);
        ringThrice(log);
        drain();
        ASSERT_EQ(store_.count(), 1);
    }
    drain();
    StoredCall stored = store_.newest(1)[0];
    EXPECT_EQ(stored.rings, 3);
    EXPECT_EQ(stored.caller.number.text, "8475550001");

    // The log and the store both go before the event loop turns again, as at
    // the program's end: the store's last try writes it.
    QTemporaryDir dir;
    const QDateTime secondStart = now.wall;
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(dir.path()));
        CallLog log(&store, now);
        ringThrice(log);
    }
    HistoryStore reopened;
    ASSERT_TRUE(reopened.open(dir.path()));
    ASSERT_EQ(reopened.count(), 1);
    stored = reopened.newest(1)[0];
    EXPECT_EQ(stored.rings, 3);
    EXPECT_EQ(stored.caller.name.text, "ANA");
    EXPECT_EQ(stored.start, secondStart);
}

// Another process holds the file through a whole call: the call waits, and is
// written when the lock goes, with no further change to bring it.
TEST_F(HistoryModelTest, ACallMadeWhileAnotherProcessHoldsTheFileIsWrittenWhenItLetsGo) {
    lineko::testing::FakeTime now(kBase);
    CallLog log(&store_, now);
    lineko::testing::LockingProcess lock(store_.filePath());
    ASSERT_TRUE(lock.locked());
    log.ring();
    log.report(CallerData::ofNumber("5550123", "BETO"));
    now.advance(5000);
    log.ring();
    now.advance(8000);
    log.checkEnd();
    drain();
    EXPECT_EQ(store_.count(), 0);
    EXPECT_EQ(store_.waitingCount(), 1);
    lock.release();
    EXPECT_EVENTUALLY_EQ(store_.count(), 1, 5000);
    EXPECT_EQ(store_.waitingCount(), 0);
    const StoredCall stored = store_.newest(1)[0];
    EXPECT_EQ(stored.caller, CallerData::ofNumber("5550123", "BETO"));
    EXPECT_EQ(stored.rings, 2);
    EXPECT_EQ(stored.start, kBase);
}

TEST_F(HistoryModelTest, ACallWhoseStartCouldNotBeWrittenIsWrittenWholeLater) {
    lineko::testing::FakeTime now(kBase);
    CallLog log(&store_, now);
    const QString path = store_.filePath();
    // Another writer holds the file while the call starts.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
        ASSERT_TRUE(q.exec("DELETE FROM calls WHERE id < 0"));
        log.ring();
        drain();
        EXPECT_TRUE(store_.failed());
        ASSERT_TRUE(q.exec("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase("holder");
    now.advance(1000);
    log.report(CallerData::ofNumber("5550123", "BETO"));
    drain();
    EXPECT_FALSE(store_.failed());
    ASSERT_EQ(store_.count(), 1);
    EXPECT_EQ(store_.newest(1)[0].caller.name.text, "BETO");
    EXPECT_EQ(store_.newest(1)[0].start, kBase);
}

}  // namespace
