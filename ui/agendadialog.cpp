/*
 * Edits an in-memory book of contacts through a table, three entry fields and their buttons. Table
 * row i stands for entry i of `book_`, so a selected row serves directly as an index into the
 * book. A button handler reads the fields, checks the number against the book and alters `book_`;
 * `changed()` then refills the table and emits the new entries. Outcomes are kept in
 * `actionLine_`, which must be set before `changed()` or `updateStatus()` puts it on the status
 * line.
 */
#include "ui/agendadialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "screening/contactimport.h"
#include "screening/vcard.h"
#include "ui/windowkeys.h"

namespace lineko {

using screening::AgendaEntry;
using screening::EntryAction;

namespace {

// A vCard file larger than this is no address book.
constexpr qint64 kMaxImportBytes = 64 * 1024 * 1024;

}  // namespace

AgendaDialog::AgendaDialog(QWidget* parent)
    : QDialog(parent),
      table_(new QTableWidget(0, ColumnCount, this)),
      number_(new QLineEdit(this)),
      name_(new QLineEdit(this)),
      action_(new QComboBox(this)),
      add_(new QPushButton(QStringLiteral("Agregar"), this)),
      change_(new QPushButton(QStringLiteral("Cambiar"), this)),
      delete_(new QPushButton(QStringLiteral("Borrar"), this)),
      import_(new QPushButton(QStringLiteral("Importar..."), this)),
      blockPrivate_(new QCheckBox(screening::texts::kBlockPrivate, this)),
      blockUnavailable_(new QCheckBox(screening::texts::kBlockUnavailable, this)),
      status_(new QLabel(this)) {
    setObjectName(QStringLiteral("Agenda"));
    setWindowTitle(kTitle);
    setModal(false);

    // The labels stand in the order of the Column enum, which `fill()` also follows.
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Número"), QStringLiteral("Nombre"), QStringLiteral("Acción")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Cells can't be edited in place, so an entry's text changes only through the fields and the
    // checks in `changePressed()`.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTabKeyNavigation(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(Name, QHeaderView::Stretch);

    number_->setAccessibleName(QStringLiteral("Número"));
    name_->setAccessibleName(QStringLiteral("Nombre"));
    action_->setAccessibleName(QStringLiteral("Acción"));
    number_->setMaxLength(64);
    name_->setMaxLength(screening::kMaxContactName);
    // The order matters: `enteredEntry()` and `selectionChanged()` take index 0 as Allow and index
    // 1 as Block.
    action_->addItem(screening::actionText(EntryAction::Allow));
    action_->addItem(screening::actionText(EntryAction::Block));

    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a field would
    // then press one of them.
    for (QPushButton* b : {add_, change_, delete_, import_}) b->setAutoDefault(false);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Número:"), number_);
    fields->addRow(QStringLiteral("Nombre:"), name_);
    fields->addRow(QStringLiteral("Acción:"), action_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(change_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    buttons->addWidget(import_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(blockPrivate_);
    layout->addWidget(blockUnavailable_);
    layout->addWidget(status_);
    resize(480, 420);

    connect(add_, &QPushButton::clicked, this, &AgendaDialog::addPressed);
    connect(change_, &QPushButton::clicked, this, &AgendaDialog::changePressed);
    connect(delete_, &QPushButton::clicked, this, &AgendaDialog::askToDelete);
    connect(import_, &QPushButton::clicked, this, &AgendaDialog::askWhatToImport);
    connect(number_, &QLineEdit::textChanged, this, &AgendaDialog::updateButtons);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AgendaDialog::selectionChanged);
    for (QCheckBox* box : {blockPrivate_, blockUnavailable_}) {
        connect(box, &QCheckBox::toggled, this, [this] {
            // Both states go out whichever box was toggled, so the receiver gets the full pair.
            emit switchesChanged({blockPrivate_->isChecked(), blockUnavailable_->isChecked()});
        });
    }
    (new WindowKeys(this))->takeEnterFromControls();
    updateButtons();
    updateStatus();
}

// Replaces the copy without emitting `entriesChanged`. The selection is dropped, but text typed in
// the fields stays.
void AgendaDialog::setBook(const screening::Agenda& book) {
    book_ = book;
    fill();
}

void AgendaDialog::setSwitches(const screening::BlockSwitches& switches) {
    // Without the blockers the first `setChecked` could emit a mixed pair, the new `blockPrivate`
    // with the old `blockUnavailable`, back to the owner that is setting them.
    const QSignalBlocker a(blockPrivate_);
    const QSignalBlocker b(blockUnavailable_);
    blockPrivate_->setChecked(switches.blockPrivate);
    blockUnavailable_->setChecked(switches.blockUnavailable);
}

void AgendaDialog::setSaveable(bool saveable) {
    saveable_ = saveable;
    updateStatus();
}

void AgendaDialog::fill() {
    // Blocked so that clearing the selection and resizing the table don't run `selectionChanged()`
    // halfway through; `updateButtons()` is called at the end instead.
    const QSignalBlocker blocker(table_->selectionModel());
    // Rows are reused, so a selection left on row 2 would now mark whichever entry has moved
    // there.
    table_->clearSelection();
    const QList<AgendaEntry>& entries = book_.entries();
    table_->setRowCount(int(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        const AgendaEntry& e = entries[row];
        const QString texts[] = {e.number, e.name, screening::actionText(e.action)};
        for (int column = 0; column < ColumnCount; ++column) {
            // Plain text: the names may come from anyone's card.
            auto* item = new QTableWidgetItem(texts[column]);
            // The table owns its items and deletes the one this replaces.
            table_->setItem(row, column, item);
        }
    }
    updateButtons();
}

QList<int> AgendaDialog::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows << index.row();
    // The selection model promises no row order, so the rows are sorted into book order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

AgendaEntry AgendaDialog::enteredEntry() const {
    AgendaEntry entry;
    entry.number = number_->text().trimmed();
    entry.name = name_->text().trimmed();
    // Any index other than 1, even -1 for no choice, gives Allow.
    entry.action = action_->currentIndex() == 1 ? EntryAction::Block : EntryAction::Allow;
    return entry;
}

void AgendaDialog::selectionChanged() {
    const QList<int> rows = selectedRows();
    // With no row or several selected, the fields keep what they hold, so typed text isn't lost.
    if (rows.size() == 1) {
        const AgendaEntry& e = book_.entries().at(rows.first());
        number_->setText(e.number);
        name_->setText(e.name);
        action_->setCurrentIndex(e.action == EntryAction::Block ? 1 : 0);
    }
    // Needed even after `setText`, which signals nothing when the number is the same or no single
    // row is selected.
    updateButtons();
}

void AgendaDialog::updateButtons() {
    const QList<int> rows = selectedRows();
    // A number of blanks alone counts as none, matching the trimming in `enteredEntry()`.
    const bool numberGiven = !number_->text().trimmed().isEmpty();
    add_->setEnabled(numberGiven);
    change_->setEnabled(numberGiven && rows.size() == 1);
    delete_->setEnabled(!rows.isEmpty());
}

void AgendaDialog::updateStatus() {
    QStringList lines;
    if (!saveable_) lines << kCannotSave;
    if (!actionLine_.isEmpty()) lines << actionLine_;
    status_->setText(lines.join(QLatin1Char('\n')));
}

void AgendaDialog::changed() {
    // The table is refilled before the signal, so a receiver that looks at the window finds it in
    // step with the book.
    fill();
    emit entriesChanged(book_.entries());
    updateStatus();
}

void AgendaDialog::addPressed() {
    const AgendaEntry entry = enteredEntry();
    if (book_.indexOfSame(entry.number) >= 0) {
        actionLine_ = kAlreadyThere;
        updateStatus();
        return;
    }
    // A negative result means the book refused the number; otherwise it is the new entry's place.
    const qsizetype at = book_.add(entry);
    actionLine_ = at < 0 ? kNoNumber : QString();
    if (at < 0) {
        updateStatus();
        return;
    }
    changed();
    // Comes after `changed()`, whose refill clears the selection; selecting the row also loads the
    // stored entry back into the fields.
    table_->selectRow(int(at));
}

void AgendaDialog::changePressed() {
    const QList<int> rows = selectedRows();
    if (rows.size() != 1) return;
    const int row = rows.first();
    const AgendaEntry entry = enteredEntry();
    const qsizetype same = book_.indexOfSame(entry.number);
    // An entry may match itself: renaming row 2 with its number kept finds 2 and goes on, while a
    // match at row 0 is refused.
    if (same >= 0 && same != row) {
        actionLine_ = kAlreadyThere;
        updateStatus();
        return;
    }
    if (!book_.replace(row, entry)) {
        actionLine_ = kNoNumber;
        updateStatus();
        return;
    }
    actionLine_.clear();
    changed();
    table_->selectRow(row);
}

void AgendaDialog::askToDelete() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) return;
    auto* box = new QMessageBox(QMessageBox::Question, kTitle, kConfirmDelete,
                                QMessageBox::Yes | QMessageBox::No, this);
    // Enter on the question therefore keeps the entries.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The rows as they were asked about: entries, not places, in case the book
    // changed meanwhile.
    QList<AgendaEntry> chosen;
    for (int row : rows) chosen << book_.entries().at(row);
    connect(box, &QMessageBox::finished, this, [this, chosen](int result) {
        if (result != QMessageBox::Yes) return;
        bool any = false;
        for (const AgendaEntry& entry : chosen) {
            // Looked up afresh for each entry because a removal shifts those after it: with rows 1
            // and 3 chosen, the second is at 2 once the first is gone. An entry no longer in the
            // book is skipped.
            const qsizetype at = book_.entries().indexOf(entry);
            // `remove` stands first so that it runs even when `any` is already true; the other way
            // round, only the first entry would go.
            if (at >= 0) any = book_.remove(at) || any;
        }
        actionLine_.clear();
        if (any) changed();
    });
    box->open();
}

void AgendaDialog::askWhatToImport() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Importar Contactos"), QDir::homePath(),
                                   QStringLiteral("vCard (*.vcf *.vcard)"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // `fileSelected` comes only when a file is accepted, so cancelling leaves book and status line
    // as they were.
    connect(dialog, &QFileDialog::fileSelected, this, &AgendaDialog::importFrom);
    dialog->open();
}

void AgendaDialog::importFrom(const QString& path) {
    QFile file(path);
    // The size is checked before `readAll()` takes the whole file into memory; a file of exactly
    // 64 MiB still passes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxImportBytes) {
        actionLine_ = QStringLiteral("NO se pudo Leer el Archivo.");
        updateStatus();
        return;
    }
    const screening::ImportResult result =
        screening::importContacts(book_, screening::readVCards(file.readAll()));
    actionLine_ = screening::importSummary(result);
    // If no card was added, the entries aren't sent out again and only the summary is shown.
    if (!result.added.isEmpty())
        changed();
    else
        updateStatus();
}

}  // namespace lineko
