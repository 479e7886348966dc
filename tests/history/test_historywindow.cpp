// The window "Historial de Llamadas" offscreen: its rows, calling back, deleting
// after a confirmation, exporting, and calls that come while it is open.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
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
#include "tests/support/eventually.h"
#include "ui/historial.h"

namespace {

using namespace lineko;
using namespace lineko::history;

const QDateTime kBase(QDate(2024, 3, 9), QTime(20, 38, 5));

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(store_.open(dir_.path()));
        store_.addCall(kBase, {"8475550001", {}, "ANA"}, 3);                           // row 4
        store_.addCall(kBase.addSecs(60), {"", NoNumberReason::Private, ""}, 1);       // row 3
        store_.addCall(kBase.addSecs(120), {"1234567890123", {}, "LARGO"}, 2);         // row 2
        store_.addCall(kBase.addSecs(180), {"", NoNumberReason::Unavailable, ""}, 1);  // row 1
        store_.addCall(kBase.addSecs(240), {"5550123", {}, ""}, 2);                    // row 0
        model_ = std::make_unique<HistoryModel>(&store_);
        window_ = std::make_unique<HistoryDialog>(model_.get());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    QString cell(int row, int column) const {
        const QAbstractItemModel* m = window_->table()->model();
        return m->data(m->index(row, column)).toString();
    }
    void select(std::initializer_list<int> rows) {
        QTableView* t = window_->table();
        t->clearSelection();
        for (int r : rows)
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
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
    for (int r = 0; r < 5; ++r) EXPECT_EQ(cell(r, HistoryModel::Numero), numbers[r]);
    EXPECT_EQ(cell(4, HistoryModel::Hora), "20:38:05");
    EXPECT_EQ(cell(4, HistoryModel::Nombre), "ANA");
    EXPECT_EQ(window_->statusLine()->text(), "");
    EXPECT_EQ(window_->callBackButton()->text(), "Devolver Llamada");
    EXPECT_EQ(window_->deleteButton()->text(), "Borrar");
    EXPECT_EQ(window_->exportButton()->text(), "Exportar...");
}

TEST_F(HistoryWindowTest, CallsBackOnlyANumberTheEntryCanHold) {
    QSignalSpy callBack(window_.get(), &HistoryDialog::callBackRequested);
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
    ASSERT_EQ(callBack.count(), 2);
    EXPECT_EQ(callBack.at(0).at(0).toString(), "8475550001");
    EXPECT_EQ(callBack.at(1).at(0).toString(), "5550123");

    // While the main window's dial button is disabled, neither the button nor Enter dial.
    window_->setCallBackAllowed(false);
    select({0});
    EXPECT_FALSE(window_->callBackButton()->isEnabled());
    QTest::keyClick(window_->table(), Qt::Key_Return);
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
    store_.addCall(kBase.addSecs(300), {"(555) 012-34", {}, ""}, 1);  // row 1
    store_.addCall(kBase.addSecs(360), {"5;S0=1", {}, "X"}, 1);       // row 0
    QSignalSpy callBack(window_.get(), &HistoryDialog::callBackRequested);
    EXPECT_EQ(cell(0, HistoryModel::Numero), "5;S0=1");
    EXPECT_EQ(cell(1, HistoryModel::Numero), "(555) 012-34");

    select({0});
    EXPECT_FALSE(window_->callBackButton()->isEnabled());
    QTest::keyClick(window_->table(), Qt::Key_Return);
    EXPECT_EQ(callBack.count(), 0);

    select({1});
    EXPECT_TRUE(window_->callBackButton()->isEnabled());
    QTest::keyClick(window_->table(), Qt::Key_Return);
    ASSERT_EQ(callBack.count(), 1);
    EXPECT_EQ(callBack.at(0).at(0).toString(), "55501234");
}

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
    QTest::qWait(20);
    EXPECT_EQ(store_.count(), 5);

    select({1, 3});
    QTest::mouseClick(window_->deleteButton(), Qt::LeftButton);
    box = openBox(window_.get());
    ASSERT_TRUE(box);
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    EXPECT_EVENTUALLY_EQ(store_.count(), 3, 2000);
    ASSERT_EQ(window_->table()->model()->rowCount(), 3);
    EXPECT_EQ(cell(0, HistoryModel::Numero), "5550123");
    EXPECT_EQ(cell(1, HistoryModel::Numero), "1234567890123");
    EXPECT_EQ(cell(2, HistoryModel::Numero), "8475550001");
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
    static_cast<QDialog*>(dialog)->accept();  // as the "Save" button does
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = lineko::testing::parseCsv(f.readAll());
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], QStringList({"Fecha", "Hora", "Número", "Nombre", "Timbres"}));
    EXPECT_EQ(rows[2], QStringList({"2024-03-09", "20:41:05", "NO Disponible", "", "1"}));
    EXPECT_EQ(rows[5], QStringList({"2024-03-09", "20:38:05", "8475550001", "ANA", "3"}));
    EXPECT_EQ(window_->statusLine()->text(), "");

    EXPECT_FALSE(window_->exportTo(dir_.filePath("no-such-folder/llamadas.csv")));
    EXPECT_EQ(window_->statusLine()->text(), HistoryDialog::kExportFailed);
}

TEST_F(HistoryWindowTest, ACallThatComesWhileOpenAppearsAtOnceAndKeepsTheChoice) {
    select({4});
    const qint64 chosen = model_->callAt(4).id;
    store_.addCall(kBase.addSecs(600), {"7770000", {}, "NUEVO"}, 1);
    ASSERT_EQ(window_->table()->model()->rowCount(), 6);
    EXPECT_EQ(cell(0, HistoryModel::Numero), "7770000");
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
        ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
        EXPECT_EQ(store_.addCall(kBase.addSecs(900), {}, 1), -1);
        EXPECT_EQ(window_->statusLine()->text(), "NO se puede Guardar el Historial.");
        ASSERT_TRUE(q.exec("ROLLBACK"));
        db.close();
    }
    QSqlDatabase::removeDatabase("holder");
    EXPECT_GT(store_.addCall(kBase.addSecs(901), {}, 1), 0);
    EXPECT_EQ(window_->statusLine()->text(), "");
}

TEST_F(HistoryWindowTest, EscClosesTheWindow) {
    QTest::keyClick(window_->table(), Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(HistoryWindowTest, ALongHistoryIsFetchedAsTheViewScrolls) {
    for (int i = 0; i < 1000; ++i) store_.addCall(kBase.addSecs(-i - 1), {}, 1);
    HistoryModel model(&store_);
    HistoryDialog window(&model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_LT(model.rowCount(), 1005);
    for (int i = 0; i < 20 && model.canFetchMore(); ++i) {
        window.table()->scrollToBottom();
        QTest::qWait(10);
    }
    EXPECT_EQ(model.rowCount(), 1005);
}

}  // namespace
