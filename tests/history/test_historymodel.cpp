// The history as a view sees it: the table, its pages, live changes, the recent
// numbers for the number entry, the CSV export, and the call log that fills it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "history/calllog.h"
#include "history/csvexport.h"
#include "history/historymodel.h"
#include "history/historystore.h"
#include "tests/history/csvparse.h"

namespace {

using namespace lineko::history;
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
    store_.addCall(kBase, {"8475550001", NoNumberReason::None, "ANA GÓMEZ"}, 3);
    store_.addCall(kBase.addSecs(60), {"", NoNumberReason::NotSent, ""}, 2);
    store_.addCall(kBase.addSecs(120), {"", NoNumberReason::Private, ""}, 1);
    store_.addCall(kBase.addSecs(180), {"", NoNumberReason::Unavailable, "x"}, 4);
    store_.addCall(kBase.addDays(1), {}, 5);  // no report at all
    HistoryModel model(&store_);
    ASSERT_EQ(model.rowCount(), 5);
    ASSERT_EQ(model.columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, QStringList({"Fecha", "Hora", "Número", "Nombre", "Timbres"}));
    const QStringList numbers{"NO Enviado", "NO Disponible", "Privado", "NO Enviado", "8475550001"};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(cell(model, r, HistoryModel::Numero), numbers[r]) << r;
    EXPECT_EQ(cell(model, 0, HistoryModel::Fecha), "10/03/2024");
    EXPECT_EQ(cell(model, 4, HistoryModel::Fecha), "09/03/2024");
    EXPECT_EQ(cell(model, 4, HistoryModel::Hora), "20:38:05");
    EXPECT_EQ(cell(model, 4, HistoryModel::Nombre), "ANA GÓMEZ");
    EXPECT_EQ(cell(model, 4, HistoryModel::Timbres), "3");
    EXPECT_EQ(model.data(model.index(4, 0), HistoryModel::NumberRole).toString(), "8475550001");
    EXPECT_EQ(model.data(model.index(2, 0), HistoryModel::NumberRole).toString(), "");
}

TEST_F(HistoryModelTest, ALongHistoryIsReadAPageAtATime) {
    const int total = HistoryModel::kPageSize * 2 + 37;
    for (int i = 0; i < total; ++i)
        store_.addCall(kBase.addSecs(i), {QString::number(i), {}, {}}, 1);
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
        ASSERT_EQ(cell(model, r, HistoryModel::Numero), QString::number(total - 1 - r)) << r;
}

TEST_F(HistoryModelTest, CallsStoredWhileShownAppearAtOnce) {
    store_.addCall(kBase, {"111", {}, {}}, 1);
    HistoryModel model(&store_);
    RecentNumbersModel recent(&store_);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const qint64 id = store_.addCall(kBase.addSecs(30), {}, 1);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(cell(model, 0, HistoryModel::Numero), "NO Enviado");
    store_.updateCall(id, {"222", {}, "BETO"}, 3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cell(model, 0, HistoryModel::Numero), "222");
    EXPECT_EQ(cell(model, 0, HistoryModel::Nombre), "BETO");
    EXPECT_EQ(cell(model, 0, HistoryModel::Timbres), "3");
    EXPECT_EQ(recent.stringList(), QStringList({"222", "111"}));

    store_.removeCalls({id});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(model, 0, HistoryModel::Numero), "111");
    EXPECT_EQ(recent.stringList(), QStringList({"111"}));
}

// The number entry dials what the completer offers: a caller's number only as
// its dial digits, once, and not at all when it holds anything else.
TEST_F(HistoryModelTest, RecentNumbersOfferOnlyWhatCanBeCalledBackAsItIsDialled) {
    store_.addCall(kBase, {"5550123", {}, {}}, 1);
    store_.addCall(kBase.addSecs(60), {"5;S0=1", {}, {}}, 1);
    store_.addCall(kBase.addSecs(120), {"(555) 0199", {}, {}}, 1);
    store_.addCall(kBase.addSecs(180), {"555-0123", {}, {}}, 1);
    store_.addCall(kBase.addSecs(240), {"1234567890123", {}, {}}, 1);
    store_.addCall(kBase.addSecs(300), {"", NoNumberReason::Private, {}}, 1);
    RecentNumbersModel recent(&store_);
    EXPECT_EQ(recent.stringList(), QStringList({"5550123", "5550199"}));
    // A later call of the same hostile caller changes nothing offered.
    store_.addCall(kBase.addSecs(360), {"0;ATH", {}, {}}, 1);
    EXPECT_EQ(recent.stringList(), QStringList({"5550123", "5550199"}));
}

TEST_F(HistoryModelTest, TheCsvParsesBackToWhatIsStored) {
    store_.addCall(kBase, {"8475550001", {}, "O'Brien, \"Ana\"\r\nsegunda línea"}, 3);
    store_.addCall(kBase.addSecs(60), {"", NoNumberReason::Private, ""}, 1);
    store_.addCall(kBase.addSecs(120), {"5550123", {}, "Peña, José"}, 2);
    const QByteArray csv = historyCsv(store_.allCalls());
    EXPECT_TRUE(csv.endsWith("\r\n"));
    const QList<QStringList> rows = parseCsv(csv);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], QStringList({"Fecha", "Hora", "Número", "Nombre", "Timbres"}));
    EXPECT_EQ(rows[1], QStringList({"2024-03-09", "20:40:05", "5550123", "Peña, José", "2"}));
    EXPECT_EQ(rows[2], QStringList({"2024-03-09", "20:39:05", "Privado", "", "1"}));
    EXPECT_EQ(rows[3], QStringList({"2024-03-09", "20:38:05", "8475550001",
                                    "O'Brien, \"Ana\"\r\nsegunda línea", "3"}));
    EXPECT_EQ(parseCsv(historyCsv({})).size(), 1);
}

class FakeClock : public Clock {
public:
    explicit FakeClock(QDateTime* now) : now_(now) {}
    QDateTime now() const override { return *now_; }

private:
    QDateTime* now_;
};

void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST_F(HistoryModelTest, TheCallLogWritesEachCallAsItHappens) {
    QDateTime now = kBase;
    CallLog log(&store_, std::make_unique<FakeClock>(&now));
    QSignalSpy started(&log, &CallLog::callStarted);
    QSignalSpy reported(&log, &CallLog::callReported);
    QSignalSpy rang(&log, &CallLog::callRang);
    QSignalSpy ended(&log, &CallLog::callEnded);

    // A report just ahead of the first ring, as some countries send it.
    log.report({"8475550001", {}, "ANA"});
    now = now.addMSecs(300);
    log.ring();
    EXPECT_EQ(store_.count(), 0) << "the ring's write must wait for the event loop";
    drain();
    ASSERT_EQ(store_.count(), 1);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(reported.count(), 0);
    EXPECT_EQ(store_.newest(1)[0].caller.number, "8475550001");

    for (int ring = 0; ring < 2; ++ring) {
        now = now.addSecs(5);
        log.ring();
    }
    now = now.addSecs(8);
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
    now = now.addSecs(30);
    log.ring();
    now = now.addSecs(1);
    log.report({"", NoNumberReason::Private, ""});
    now = now.addSecs(9);
    log.checkEnd();
    drain();
    EXPECT_EQ(reported.count(), 1);
    ASSERT_EQ(store_.count(), 2);
    const StoredCall second = store_.newest(1)[0];
    EXPECT_EQ(second.caller.reason, NoNumberReason::Private);
    EXPECT_EQ(second.rings, 1);
}

TEST_F(HistoryModelTest, ACallWhoseStartCouldNotBeWrittenIsWrittenWholeLater) {
    QDateTime now = kBase;
    CallLog log(&store_, std::make_unique<FakeClock>(&now));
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
    now = now.addSecs(1);
    log.report({"5550123", {}, "BETO"});
    drain();
    EXPECT_FALSE(store_.failed());
    ASSERT_EQ(store_.count(), 1);
    EXPECT_EQ(store_.newest(1)[0].caller.name, "BETO");
    EXPECT_EQ(store_.newest(1)[0].start, kBase);
}

}  // namespace
