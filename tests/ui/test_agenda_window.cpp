// The window "Agenda" played on directly, offscreen: adding, changing and
// deleting entries, the two switches, importing a vCard file, a book that can't
// be saved; and, beside the main window, its way in from the history window,
// blocking the selected call's number there, and its placement.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "history/calllog.h"
#include "history/historystore.h"
#include "settings/inifile.h"
#include "settings/inimanager.h"
#include "tests/support/eventually.h"
#include "tests/support/fakes.h"
#include "tests/support/qtprinters.h"
#include "tests/support/tempfolder.h"
#include "tests/support/terminalrun.h"
#include "ui/agendadialog.h"
#include "ui/errorbox.h"
#include "ui/historydialog.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"
#include "ui/terminalscreening.h"

namespace {

using namespace lineko;
using screening::AgendaEntry;
using screening::EntryAction;

QStringList row(const AgendaDialog& d, int r) {
    QStringList cells;
    for (int c = 0; c < AgendaDialog::ColumnCount; ++c) cells << d.table()->item(r, c)->text();
    return cells;
}

void enter(AgendaDialog& d, const QString& number, const QString& name, EntryAction action) {
    d.numberEntry()->setText(number);
    d.nameEntry()->setText(name);
    d.actionChoice()->setCurrentIndex(action == EntryAction::Block ? 1 : 0);
}

// The question box the window opened, once it shows.
QMessageBox* questionBox(QWidget* parent) {
    QMessageBox* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            found = parent->findChild<QMessageBox*>();
            return found && found->isVisible();
        },
        2000);
    return shown ? found : nullptr;
}

class AgendaWindowTest : public ::testing::Test {
protected:
    AgendaWindowTest() : book_(QStringLiteral("ES")) { dialog_.setBook(book_); }

    screening::Agenda book_;
    AgendaDialog dialog_;
};

TEST_F(AgendaWindowTest, AddsChangesAndRefusesWhatIsNoNewNumber) {
    QSignalSpy changed(&dialog_, &AgendaDialog::entriesChanged);
    dialog_.show();
    EXPECT_FALSE(dialog_.addButton()->isEnabled());  // no number typed yet
    enter(dialog_, "955550123", "Mamá", EntryAction::Allow);
    QTest::mouseClick(dialog_.addButton(), Qt::LeftButton);
    enter(dialog_, "900*", "Publicidad", EntryAction::Block);
    QTest::mouseClick(dialog_.addButton(), Qt::LeftButton);
    ASSERT_EQ(dialog_.table()->rowCount(), 2);
    EXPECT_EQ(row(dialog_, 0), QStringList({"955550123", "Mamá", "Permitir"}));
    EXPECT_EQ(row(dialog_, 1), QStringList({"900*", "Publicidad", "Bloquear"}));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.last().at(0).value<QList<AgendaEntry>>(), dialog_.book().entries());

    // The same number in another form, and text that is no number.
    const struct {
        const char* number;
        QString status;
    } refused[] = {
        {"+34 955 55 01 23", AgendaDialog::kAlreadyThere},
        {"0034955550123", AgendaDialog::kAlreadyThere},
        {"900*", AgendaDialog::kAlreadyThere},
        {"abc", AgendaDialog::kNoNumber},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.number);
        enter(dialog_, QString::fromUtf8(c.number), "X", EntryAction::Allow);
        QTest::mouseClick(dialog_.addButton(), Qt::LeftButton);
        EXPECT_EQ(dialog_.table()->rowCount(), 2);
        EXPECT_EQ(dialog_.statusLine()->text(), c.status);
    }
    EXPECT_EQ(changed.count(), 2);

    // Choosing a row fills the fields; "Cambiar" changes that row only.
    dialog_.table()->selectRow(0);
    EXPECT_EQ(dialog_.numberEntry()->text(), "955550123");
    EXPECT_EQ(dialog_.nameEntry()->text(), "Mamá");
    dialog_.nameEntry()->setText("Mamá (casa)");
    dialog_.actionChoice()->setCurrentIndex(1);
    QTest::mouseClick(dialog_.changeButton(), Qt::LeftButton);
    EXPECT_EQ(row(dialog_, 0), QStringList({"955550123", "Mamá (casa)", "Bloquear"}));
    EXPECT_EQ(dialog_.statusLine()->text(), QString());
    // Changed into a number another entry has: refused.
    dialog_.table()->selectRow(0);
    dialog_.numberEntry()->setText("900*");
    QTest::mouseClick(dialog_.changeButton(), Qt::LeftButton);
    EXPECT_EQ(row(dialog_, 0), QStringList({"955550123", "Mamá (casa)", "Bloquear"}));
    EXPECT_EQ(dialog_.statusLine()->text(), AgendaDialog::kAlreadyThere);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(AgendaWindowTest, DeletesTheChosenEntriesOnlyOnceTheUserSaysYes) {
    for (const char* n : {"955550123", "955550124", "955550125"})
        book_.add({QString::fromLatin1(n), {}, EntryAction::Allow});
    dialog_.setBook(book_);
    dialog_.show();
    QSignalSpy changed(&dialog_, &AgendaDialog::entriesChanged);
    dialog_.table()->selectRow(0);
    dialog_.table()->selectionModel()->select(
        dialog_.table()->model()->index(2, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        QTest::mouseClick(dialog_.deleteButton(), Qt::LeftButton);
        QMessageBox* box = questionBox(&dialog_);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), AgendaDialog::kConfirmDelete);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        EXPECT_EVENTUALLY_TRUE(dialog_.findChild<QMessageBox*>() == nullptr, 2000);
        EXPECT_EQ(dialog_.table()->rowCount(), yes ? 1 : 3);
    }
    EXPECT_EQ(row(dialog_, 0).first(), "955550124");
    ASSERT_EQ(changed.count(), 1);
}

TEST_F(AgendaWindowTest, ImportsAVCardFileSkippingWhatIsAlreadyThere) {
    book_.add({QStringLiteral("612345678"), QStringLiteral("Yo"), EntryAction::Block});
    dialog_.setBook(book_);
    QSignalSpy changed(&dialog_, &AgendaDialog::entriesChanged);
    dialog_.importFrom(QStringLiteral(LINEKO_TEST_DATA_DIR "/screening/android-2.1.vcf"));
    const int added = dialog_.table()->rowCount() - 1;
    ASSERT_GT(added, 0);
    const QString status = dialog_.statusLine()->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Contactos Importados: %1\n").arg(added)))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("1 ya estaba en la Agenda")))
        << status.toStdString();
    // The entry that was there keeps its name and its action.
    EXPECT_EQ(row(dialog_, 0), QStringList({"612345678", "Yo", "Bloquear"}));
    EXPECT_EQ(row(dialog_, 1), QStringList({"+34 955 55 01 23", "José López", "Permitir"}));
    EXPECT_EQ(changed.count(), 1);

    // Again: nothing new.
    dialog_.importFrom(QStringLiteral(LINEKO_TEST_DATA_DIR "/screening/android-2.1.vcf"));
    EXPECT_EQ(dialog_.table()->rowCount(), added + 1);
    EXPECT_TRUE(dialog_.statusLine()->text().startsWith(QStringLiteral("Contactos Importados: 0")));
    EXPECT_EQ(changed.count(), 1);
    // A file that can't be read changes nothing.
    dialog_.importFrom(QStringLiteral("/nonexistent/contacts.vcf"));
    EXPECT_EQ(dialog_.table()->rowCount(), added + 1);
    EXPECT_EQ(dialog_.statusLine()->text(), QStringLiteral("NO se pudo Leer el Archivo."));
}

TEST_F(AgendaWindowTest, TheSwitchesAndABookThatCantBeSavedAreShown) {
    QSignalSpy switched(&dialog_, &AgendaDialog::switchesChanged);
    dialog_.setSwitches({false, true});
    EXPECT_FALSE(dialog_.blockPrivate()->isChecked());
    EXPECT_TRUE(dialog_.blockUnavailable()->isChecked());
    EXPECT_EQ(switched.count(), 0);  // what the owner set is no change of the user's
    EXPECT_EQ(dialog_.blockPrivate()->text(), QStringLiteral("Bloquear Números Privados"));
    EXPECT_EQ(dialog_.blockUnavailable()->text(),
              QStringLiteral("Bloquear Números NO Disponibles"));
    dialog_.blockPrivate()->click();
    ASSERT_EQ(switched.count(), 1);
    const auto s = switched.last().at(0).value<screening::BlockSwitches>();
    EXPECT_TRUE(s.blockPrivate);
    EXPECT_TRUE(s.blockUnavailable);

    dialog_.setSaveable(false);
    EXPECT_EQ(dialog_.statusLine()->text(), QStringLiteral("NO se puede Guardar la Agenda."));
    dialog_.setSaveable(true);
    EXPECT_EQ(dialog_.statusLine()->text(), QString());
}

// Beside the main window, over a fake line.
class AgendaBesideTheHistoryTest : public lineko::testing::InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(
            "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\nTypeLine=2\n"
            "NoComm=\n[Screening]\nRegion=ES\n");
        f.close();
        lineko::iniManager().setup(QStringLiteral("Lineko.INI"));
        lineko::setErrorBoxHandler([](const QString&) {});
        ASSERT_TRUE(store.open(dir_.path()));
    }
    void TearDown() override {
        lineko::setErrorBoxHandler({});
        lineko::iniManager().shutdown();
        InTempFolder::TearDown();
    }

    lineko::testing::FakeSerialLine port;
    lineko::testing::FakeTrayArea tray;
    history::HistoryStore store;
};

TEST_F(AgendaBesideTheHistoryTest, TheHistoryBlocksTheCallsNumberAndOpensTheAgenda) {
    const QDateTime base(QDate(2024, 3, 9), QTime(20, 38, 5));
    store.addCall(base, CallerData::ofNumber("955550123", "TELEVENTAS"), 2);
    store.addCall(base.addSecs(60), CallerData::withoutNumber(CallerAbsence::Private), 1);
    Terminal terminal(port, tray);
    history::CallLog log(&store);
    TerminalHistory history(terminal, {&store, &log, nullptr});
    TerminalScreening screening(terminal, &store, &log);
    screening.attachHistory(history);
    lineko::testing::runTerminal(terminal, [&](Windial& w) {
        QTest::mouseClick(w.historyButton(), Qt::LeftButton);
        HistoryDialog* h = history.dialog();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(h->agendaButton()->isVisible());
        ASSERT_TRUE(h->blockButton()->isVisible());
        // The withheld call has no number to block.
        h->table()->selectRow(0);
        EXPECT_FALSE(h->blockButton()->isEnabled());
        h->table()->selectRow(1);
        ASSERT_TRUE(h->blockButton()->isEnabled());
        EXPECT_EQ(h->blockButton()->text(), QStringLiteral("Bloquear"));
        QTest::mouseClick(h->blockButton(), Qt::LeftButton);
        EXPECT_EQ(h->blockButton()->text(), QStringLiteral("Desbloquear"));
        EXPECT_EQ(store.contacts(), (QList<history::StoredContact>{{"955550123", "", "Bloquear"}}));
        EXPECT_TRUE(screening.isBlocked(QStringLiteral("+34955550123")));

        // The window shows it, and its switch reaches the settings file.
        QTest::mouseClick(h->agendaButton(), Qt::LeftButton);
        AgendaDialog* a = screening.agendaDialog();
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->isVisible());
        EXPECT_EQ(a->windowTitle(), QStringLiteral("Agenda"));
        ASSERT_EQ(a->table()->rowCount(), 1);
        EXPECT_EQ(row(*a, 0), QStringList({"955550123", "", "Bloquear"}));
        EXPECT_EQ(a->statusLine()->text(), QString());
        a->blockUnavailable()->click();
        EXPECT_EQ(IniFile(path()).read(u"Screening", u"BlockUnavailable"), "Yes");
        EXPECT_EQ(IniFile(path()).read(u"Screening", u"Region"), "ES");

        // Unblocked from the history: the entry stays, letting the calls through.
        QTest::mouseClick(h->blockButton(), Qt::LeftButton);
        EXPECT_EQ(h->blockButton()->text(), QStringLiteral("Bloquear"));
        EXPECT_EQ(row(*a, 0), QStringList({"955550123", "", "Permitir"}));
        EXPECT_EQ(store.contacts(), (QList<history::StoredContact>{{"955550123", "", "Permitir"}}));

        // Esc closes it, and its placement is kept under its own section.
        a->activateWindow();
        QTest::keyClick(a, Qt::Key_Escape);
        EXPECT_EVENTUALLY_TRUE(!a->isVisible(), 2000);
        EXPECT_FALSE(IniFile(path()).read(u"Agenda", u"XPos").isEmpty());
    });
}

}  // namespace
