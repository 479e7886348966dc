// The window "Historial de Llamadas" offscreen: its rows, calling back, deleting
// after a confirmation, exporting and what it came to, calls that come while it
// is open, and a history that can't be saved.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "history/historymodel.h"
#include "history/historystore.h"
#include "tests/history/csvparse.h"
#include "tests/history/historyfixtures.h"
#include "tests/support/eventually.h"
#include "tests/support/qtprinters.h"
#include "ui/historydialog.h"

namespace {

using namespace lineko;
using namespace lineko::history;

// Call times in the tests are offsets from this moment, and the expected text follows from it: 180
// seconds later is 20:41:05, the hour the export test looks for.
const QDateTime kBase(QDate(2024, 3, 9), QTime(20, 38, 5));

// Each test gets its own folder, store, model and window. Members are destroyed in reverse order,
// so the window goes before the model it was given, the model before the store, and the store
// before its folder is removed.
class HistoryWindowTest : public ::testing::Test {
protected:
    // The calls go in oldest first while the table lists the newest first, so the last one added
    // is row 0. A failed ASSERT here keeps the test body from running against a half-built window.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(store_.open(dir_.path()));
        store_.addCall(kBase, CallerData::ofNumber("8475550001", "ANA"), 3);  // row 4
        store_.addCall(kBase.addSecs(60), CallerData::withoutNumber(CallerAbsence::Private),
                       1);  // row 3
        store_.addCall(kBase.addSecs(120), CallerData::ofNumber("1234567890123", "LARGO"),
                       2);  // row 2
        store_.addCall(kBase.addSecs(180), CallerData::withoutNumber(CallerAbsence::Unavailable),
                       1);                                                       // row 1
        store_.addCall(kBase.addSecs(240), CallerData::ofNumber("5550123"), 2);  // row 0
        model_ = std::make_unique<HistoryModel>(&store_);
        window_ = std::make_unique<HistoryDialog>(model_.get());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // Reads through the table's own model, so it checks what the view is given rather than what
    // the store holds.
    QString cell(int row, int column) const {
        const QAbstractItemModel* m = window_->table()->model();
        return m->data(m->index(row, column)).toString();
    }
    // Leaves exactly these rows chosen and the keyboard on the table, ready for a key press. The
    // list must not be empty, since its first row also becomes the current one.
    void select(std::initializer_list<int> rows) {
        QTableView* t = window_->table();
        t->clearSelection();
        for (int r : rows)
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current index without touching the selection just built; a selecting
        // flag here could drop the other rows of a multiple choice.
        t->selectionModel()->setCurrentIndex(t->model()->index(*rows.begin(), 0),
                                             QItemSelectionModel::NoUpdate);
        t->setFocus();
    }
    QTemporaryDir dir_;
    HistoryStore store_;
    std::unique_ptr<HistoryModel> model_;
    std::unique_ptr<HistoryDialog> window_;
};

TEST_F(HistoryWindowTest, ShowsTheCallsNewestFirstWithWordsForMissingNumbers) {
    EXPECT_EQ(window_->windowTitle(), "Historial de Llamadas");
    EXPECT_FALSE(window_->isModal());
    ASSERT_EQ(window_->table()->model()->rowCount(), 5);
    const QStringList numbers{"5550123", "NO Disponible", "1234567890123", "Privado", "8475550001"};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(cell(r, HistoryModel::Number), numbers[r]);
    EXPECT_EQ(cell(4, HistoryModel::Time), "20:38:05");
    EXPECT_EQ(cell(4, HistoryModel::Name), "ANA");
    EXPECT_EQ(window_->statusLine()->text(), "");
    EXPECT_EQ(window_->callBackButton()->text(), "Devolver Llamada");
    EXPECT_EQ(window_->deleteButton()->text(), "Borrar");
    EXPECT_EQ(window_->exportButton()->text(), "Exportar...");
}

TEST_F(HistoryWindowTest, CallsBackOnlyANumberTheEntryCanHold) {
    QSignalSpy callBack(window_.get(), &HistoryDialog::callBackRequested);
    // Rows 0 and 4 hold 7 and 10 digits and can be dialed. Row 2 has a number too, but its 13
    // digits are refused, and rows 1 and 3 came without one.
    const struct {
        int row;
        bool enabled;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        select({c.row});
        EXPECT_EQ(window_->callBackButton()->isEnabled(), c.enabled);
    }
    select({4});
    QTest::mouseClick(window_->callBackButton(), Qt::LeftButton);
    select({0});
    QTest::keyClick(window_->table(), Qt::Key_Return);
    select({3});
    QTest::keyClick(window_->table(), Qt::Key_Return);  // Privado: nothing to dial
    // Three tries, two signals: the button on row 4, then Enter on row 0. Enter on row 3 must add
    // nothing, so the order of the two arguments below is fixed.
    ASSERT_EQ(callBack.count(), 2);
    EXPECT_EQ(callBack.at(0).at(0).toString(), "8475550001");
    EXPECT_EQ(callBack.at(1).at(0).toString(), "5550123");

    // While the main window's dial button is disabled, neither the button nor Enter dial.
    window_->setCallBackAllowed(false);
    select({0});
    EXPECT_FALSE(window_->callBackButton()->isEnabled());
    QTest::keyClick(window_->table(), Qt::Key_Return);
    // Row 0 is still chosen, so allowing calls again must enable the button without a new
    // selection. The count staying at 2 shows that the Enter pressed in between was dropped, not
    // held for later.
    window_->setCallBackAllowed(true);
    EXPECT_TRUE(window_->callBackButton()->isEnabled());
    EXPECT_EQ(callBack.count(), 2);
    // Two calls chosen: no telling which to dial.
    select({0, 4});
    EXPECT_FALSE(window_->callBackButton()->isEnabled());
}

// A reported number is called back as its dial digits, and not at all when it
// holds anything else; either way the table shows it as it came.
TEST_F(HistoryWindowTest, CallsBackOnlyTheDialDigitsOfANumber) {
    // These two arrive while the window is open and push the fixture's five calls down to rows 2
    // to 6.
    store_.addCall(kBase.addSecs(300), CallerData::ofNumber("(555) 012-34"), 1);  // row 1
    store_.addCall(kBase.addSecs(360), CallerData::ofNumber("5;S0=1", "X"), 1);   // row 0
    QSignalSpy callBack(window_.get(), &HistoryDialog::callBackRequested);
    EXPECT_EQ(cell(0, HistoryModel::Number), "5;S0=1");
    EXPECT_EQ(cell(1, HistoryModel::Number), "(555) 012-34");

    select({0});
    EXPECT_FALSE(window_->callBackButton()->isEnabled());
    QTest::keyClick(window_->table(), Qt::Key_Return);
    EXPECT_EQ(callBack.count(), 0);

    select({1});
    EXPECT_TRUE(window_->callBackButton()->isEnabled());
    QTest::keyClick(window_->table(), Qt::Key_Return);
    ASSERT_EQ(callBack.count(), 1);
    // The brackets, the space and the hyphen of "(555) 012-34" are left out and the eight digits
    // stay in order. "5;S0=1" is refused whole instead of being cut down to its digits.
    EXPECT_EQ(callBack.at(0).at(0).toString(), "55501234");
}

// Waits up to 3 seconds for a message box among the window's descendants to be visible, looking it
// up afresh on each pass. The result is null when no box was ever found, so callers assert on it
// before using it.
QMessageBox* openBox(QWidget* window) {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            box = window->findChild<QMessageBox*>();
            return box && box->isVisible();
        },
        3000);
    return box;
}

TEST_F(HistoryWindowTest, DeleteRemovesTheChosenCallsAfterOneConfirmation) {
    select({1, 3});
    QTest::keyClick(window_->table(), Qt::Key_Delete);
    QMessageBox* box = openBox(window_.get());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), HistoryDialog::kConfirmDelete);
    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    // Runs the event loop briefly, so that a deletion wrongly started by "No" would have a chance
    // to show in the count.
    QTest::qWait(20);
    EXPECT_EQ(store_.count(), 5);

    select({1, 3});
    QTest::mouseClick(window_->deleteButton(), Qt::LeftButton);
    box = openBox(window_.get());
    ASSERT_TRUE(box);
    // The spy must be in place before "Yes" is clicked, or an early signal would be missed. Its
    // wait() counts only signals that come after it is called, so the test relies on the job
    // ending later, from the event loop.
    QSignalSpy finished(window_.get(), &HistoryDialog::jobFinished);
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).value<HistoryJob::Outcome>(), HistoryJob::Outcome::Done);
    EXPECT_EQ(store_.count(), 3);
    ASSERT_EQ(window_->table()->model()->rowCount(), 3);
    // Rows 1 and 3 were the two calls without a number; the old rows 0, 2 and 4 close up and keep
    // their order.
    EXPECT_EQ(cell(0, HistoryModel::Number), "5550123");
    EXPECT_EQ(cell(1, HistoryModel::Number), "1234567890123");
    EXPECT_EQ(cell(2, HistoryModel::Number), "8475550001");
}

TEST_F(HistoryWindowTest, ExportWritesTheCsvChosenInTheFileDialog) {
    const QString path = dir_.filePath("llamadas.csv");
    QTest::mouseClick(window_->exportButton(), Qt::LeftButton);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = window_->findChild<QFileDialog*>();
            return dialog && dialog->isVisible();
        },
        3000));
    dialog->selectFile(path);
    QSignalSpy finished(window_.get(), &HistoryDialog::jobFinished);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();  // as the "Save" button does
    ASSERT_TRUE(finished.wait(5000));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray csv = f.readAll();
    // The file opens with the three bytes of the UTF-8 byte order mark. They are cut off before
    // parsing, or they would stick to the first heading and "Fecha" would not match.
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> rows = lineko::testing::parseCsv(csv.mid(3));
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], QStringList({"Fecha", "Hora", "Número", "Nombre", "Timbres"}));
    // The heading is rows[0], so rows[2] is the table's row 1. A call without a number has its
    // reason written in the number column and an empty name.
    EXPECT_EQ(rows[2], QStringList({"2024-03-09", "20:41:05", "NO Disponible", "", "1"}));
    EXPECT_EQ(rows[5], QStringList({"2024-03-09", "20:38:05", "8475550001", "ANA", "3"}));
    EXPECT_EQ(window_->statusLine()->text(), "Llamadas Exportadas: 5");
}

// An export that wrote nothing never says it did, and leaves a file already
// there as it was.
TEST(HistoryWindowExport, WhatWasNotExportedIsNeverReportedAsExported) {
    const struct {
        const char* name;
        int calls;            // -1: a file that is no history
        const char* csvPath;  // in the scratch folder
        const QString& said;
    } cases[] = {
        {"a history of three calls", 3, "llamadas.csv", HistoryDialog::kExported},
        {"no calls", 0, "llamadas.csv", HistoryDialog::kNothingToExport},
        {"a file that is no history", -1, "llamadas.csv", HistoryDialog::kExportFailed},
        {"a folder that is not there", 3, "no-such-folder/llamadas.csv",
         HistoryDialog::kExportFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The garbage must be in place before the store opens the folder, so that the store meets
        // a file already there that it can't read as a history.
        if (c.calls < 0) {
            QFile garbage(dir.filePath(QString::fromLatin1(kHistoryFileName)));
            ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray("Lineko\r\n").repeated(500));
        }
        HistoryStore store;
        // The result is not asserted because one case hands the store a file that is no history;
        // what counts is what the window says afterwards.
        store.open(dir.path());
        for (int i = 0; i < c.calls; ++i)
            store.addCall(kBase.addSecs(i), CallerData::ofNumber("5550123"), 1);
        const QString csvPath = dir.filePath(QString::fromLatin1(c.csvPath));
        QFile before(csvPath);
        // In the case with the missing folder this open fails and no earlier file exists; the
        // check at the end then finds nothing to read and is passed over.
        if (before.open(QIODevice::WriteOnly)) before.write("antes\r\n");
        before.close();

        HistoryModel model(&store);
        HistoryDialog window(&model);
        QSignalSpy finished(&window, &HistoryDialog::jobFinished);
        window.exportTo(csvPath);
        // Failures and an empty history must also end in jobFinished, and only after exportTo()
        // has returned, since wait() looks for a signal still to come.
        ASSERT_TRUE(finished.wait(5000));
        const bool exported = c.said == HistoryDialog::kExported;
        EXPECT_EQ(finished.at(0).at(0).value<HistoryJob::Outcome>() == HistoryJob::Outcome::Done,
                  exported);
        // Below the store's own failure, when the file is no history.
        EXPECT_EQ(window.statusLine()->text().split('\n').last(),
                  exported ? c.said.arg(c.calls) : c.said);
        QFile after(csvPath);
        if (exported) {
            ASSERT_TRUE(after.open(QIODevice::ReadOnly));
            // The heading adds one row: three calls make four.
            EXPECT_EQ(lineko::testing::parseCsv(after.readAll().mid(3)).size(), c.calls + 1);
        } else if (after.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(after.readAll(), "antes\r\n");
        }
    }
}

TEST_F(HistoryWindowTest, ACallThatComesWhileOpenAppearsAtOnceAndKeepsTheChoice) {
    select({4});
    // The new call takes row 0 and moves the chosen one from row 4 to row 5, so the choice is
    // followed by the call's id and not by its row.
    const qint64 chosen = model_->callAt(4).id;
    store_.addCall(kBase.addSecs(600), CallerData::ofNumber("7770000", "NUEVO"), 1);
    ASSERT_EQ(window_->table()->model()->rowCount(), 6);
    EXPECT_EQ(cell(0, HistoryModel::Number), "7770000");
    const QModelIndexList selected = window_->table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(model_->callAt(selected.first().row()).id, chosen);
}

TEST_F(HistoryWindowTest, TheStatusLineSaysWhenTheHistoryCannotBeSaved) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
        db.setDatabaseName(store_.filePath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // BEGIN IMMEDIATE takes SQLite's write lock at once on a second connection, so the store's
        // own write is turned away and addCall() answers -1.
        ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
        EXPECT_EQ(store_.addCall(kBase.addSecs(900), {}, 1), -1);
        EXPECT_EQ(window_->statusLine()->text(), "NO se puede Guardar el Historial.");
        ASSERT_TRUE(q.exec("ROLLBACK"));
        db.close();
    }
    // The inner block has ended by now, which destroys the query and the connection object. Qt
    // warns that a connection is still in use if it is removed while either is alive.
    QSqlDatabase::removeDatabase("holder");
    // The first call saved after the lock is gone returns a positive id and clears the message.
    EXPECT_GT(store_.addCall(kBase.addSecs(901), {}, 1), 0);
    EXPECT_EQ(window_->statusLine()->text(), "");
}

TEST_F(HistoryWindowTest, ACancelledExportLeavesTheFileAsItWas) {
    // So many calls keep the export running long enough to be cancelled halfway.
    ASSERT_TRUE(lineko::testing::fillHistory(store_.filePath(), 100000, kBase.addDays(1)));
    const QString path = dir_.filePath("llamadas.csv");
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::WriteOnly));
    before.write("antes\r\n");
    before.close();
    QSignalSpy finished(window_.get(), &HistoryDialog::jobFinished);
    window_->exportTo(path);
    ASSERT_NE(window_->job(), nullptr);
    ASSERT_NE(window_->progressBox(), nullptr);
    EXPECT_EQ(window_->progressBox()->labelText(), HistoryDialog::kExporting);
    EXPECT_EQ(window_->progressBox()->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(window_->exportButton()->isEnabled()) << "a second export while one runs";
    QSignalSpy progressed(window_->job(), &HistoryJob::progressed);
    // Waiting for progress makes sure the job is at work, so the cancel interrupts a running
    // export and not one that has yet to begin.
    ASSERT_TRUE(progressed.wait(5000));
    QPushButton* cancel = window_->progressBox()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancelar");
    cancel->click();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).value<HistoryJob::Outcome>(), HistoryJob::Outcome::Canceled);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    EXPECT_EQ(before.readAll(), "antes\r\n");
    // The pattern also matches names that go on after "llamadas.csv", hidden ones included, so a
    // partial file left beside the target would fail the test.
    EXPECT_EQ(QDir(dir_.path()).entryList({"llamadas.csv*"}, QDir::Files | QDir::Hidden),
              QStringList{"llamadas.csv"});
    EXPECT_EQ(window_->statusLine()->text(), "");
    EXPECT_TRUE(window_->exportButton()->isEnabled());
}

TEST_F(HistoryWindowTest, TheStatusLineCountsTheCallsThatWait) {
    lineko::testing::LockingProcess lock(store_.filePath());
    ASSERT_TRUE(lock.locked());
    store_.keepCall(1, kBase.addSecs(900), CallerData::ofNumber("7770000"), 1, true);
    store_.keepCall(2, kBase.addSecs(960), {}, 2, true);
    // Both lines are expected together: the failure and, below it, the count of calls kept back,
    // here two.
    EXPECT_EVENTUALLY_EQ(window_->statusLine()->text(),
                         QString("NO se puede Guardar el Historial.\nLlamadas por Guardar: 2"),
                         2000);
    lock.release();
    EXPECT_EVENTUALLY_EQ(window_->statusLine()->text(), QString(), 5000);
    // Once the lock is released the waiting calls are written with no further action by the test:
    // five and two make seven. The one at 960 seconds is newer than the one at 900, so it is row
    // 0.
    EXPECT_EQ(window_->table()->model()->rowCount(), 7);
    EXPECT_EQ(cell(0, HistoryModel::Number), "NO Enviado");
    EXPECT_EQ(cell(1, HistoryModel::Number), "7770000");
}

TEST(HistoryWindowReadOnly, AFolderThatRefusesWritesStillShowsItsCalls) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(dir.path()));
        store.addCall(kBase, CallerData::ofNumber("5550123", "ANA"), 2);
        store.addCall(kBase.addSecs(60), CallerData::ofNumber("8475550001"), 1);
    }
    const lineko::testing::Unwritable file(dir.filePath(QString::fromLatin1(kHistoryFileName)));
    const lineko::testing::Unwritable folder(dir.path());
    QFile probe(dir.filePath("probe"));
    // Permission bits don't hold back a user such as root; there the folder still takes writes and
    // the test would prove nothing.
    if (probe.open(QIODevice::WriteOnly)) GTEST_SKIP() << "cannot make a folder unwritable here";
    HistoryStore store;
    // open() reports failure, yet the model built on this store must still list both saved calls,
    // with the status line telling of the trouble.
    EXPECT_FALSE(store.open(dir.path()));
    HistoryModel model(&store);
    HistoryDialog window(&model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(1, HistoryModel::Name)).toString(), "ANA");
    EXPECT_EQ(window.statusLine()->text(), HistoryDialog::kStoreFailed);
}

// "Exportar..." has no key of its own: Tab must lead out of the table to it.
TEST_F(HistoryWindowTest, TabLeadsFromTheTableToTheButtonsAndBack) {
    // A disabled button is skipped by Tab, so a call that can be dialed and deleted must be chosen
    // for each button to take its turn.
    select({0});
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    window_->table()->setFocus();
    QList<QWidget*> order;
    for (int i = 0; i < 4; ++i) {
        // Each key goes to whichever widget has the focus at that moment, so the loop walks the
        // chain as a user would: three buttons, and the fourth Tab is back at the table.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    EXPECT_EQ(order, (QList<QWidget*>{window_->callBackButton(), window_->deleteButton(),
                                      window_->exportButton(), window_->table()}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), window_->exportButton());

    // With the address book's buttons, in the order they stand; "Exportar..."
    // still the last.
    window_->setBlockedQuery([](const QString&) { return false; });
    window_->table()->setFocus();
    order.clear();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    EXPECT_EQ(order, (QList<QWidget*>{window_->callBackButton(), window_->deleteButton(),
                                      window_->blockButton(), window_->agendaButton(),
                                      window_->exportButton(), window_->table()}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), window_->exportButton());
}

TEST_F(HistoryWindowTest, EscClosesTheWindow) {
    // The key is sent to the table and not to the window, so this also checks that the table lets
    // Esc through to the dialog.
    QTest::keyClick(window_->table(), Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(HistoryWindowTest, ALongHistoryIsFetchedAsTheViewScrolls) {
    // Each call is a second older than the last, starting just before kBase, so they line up below
    // the fixture's five and make 1005 in all.
    for (int i = 0; i < 1000; ++i) store_.addCall(kBase.addSecs(-i - 1), {}, 1);
    HistoryModel model(&store_);
    HistoryDialog window(&model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_LT(model.rowCount(), 1005);
    // Scrolling to the end is what asks for the next batch. The limit of 20 rounds lets a model
    // that stops growing fail the count below instead of looping forever.
    for (int i = 0; i < 20 && model.canFetchMore(); ++i) {
        window.table()->scrollToBottom();
        QTest::qWait(10);
    }
    EXPECT_EQ(model.rowCount(), 1005);
}

}  // namespace
