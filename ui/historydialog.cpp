/*
 * Shows the call history and runs its deletions and exports as jobs of the model's store, one at a
 * time. A request checks that job_ is empty, and runJob() then takes ownership of the new job,
 * opens a progress box and disables the buttons that would start another. The job's finished
 * signal leads to endJob(), which lets go of the job, sets the status text and emits jobFinished.
 * The buttons follow the selection and job_, and the status line is rebuilt from the store's
 * state, the remote line and the last job's result. Steps are reported along the way for the
 * benchmark.
 */
#include "ui/historydialog.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMetaEnum>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "history/historymodel.h"
#include "history/historystore.h"
#include "modem/callbacknumber.h"
#include "ui/steps.h"

namespace lineko {

using history::HistoryJob;
using history::HistoryModel;

HistoryDialog::HistoryDialog(HistoryModel* model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      table_(new QTableView(this)),
      callBack_(new QPushButton(QStringLiteral("Devolver Llamada"), this)),
      delete_(new QPushButton(QStringLiteral("Borrar"), this)),
      export_(new QPushButton(QStringLiteral("Exportar..."), this)),
      agenda_(new QPushButton(QStringLiteral("Agenda..."), this)),
      block_(new QPushButton(QStringLiteral("Bloquear"), this)),
      status_(new QLabel(this)) {
    setObjectName(QStringLiteral("Historial"));
    setWindowTitle(kTitle);
    setModal(false);

    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the buttons, as in any list; the arrows move in it.
    table_->setTabKeyNavigation(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // The name column absorbs the spare width; the others are measured from sample texts in the
    // dialog's font, with 16 pixels added.
    table_->horizontalHeader()->setSectionResizeMode(HistoryModel::Name, QHeaderView::Stretch);
    const QFontMetrics fm(font());
    table_->setColumnWidth(HistoryModel::Date,
                           fm.horizontalAdvance(QStringLiteral("00/00/0000")) + 16);
    table_->setColumnWidth(HistoryModel::Time,
                           fm.horizontalAdvance(QStringLiteral("00:00:00")) + 16);
    table_->setColumnWidth(HistoryModel::Number,
                           fm.horizontalAdvance(QStringLiteral("NO Disponible0")) + 16);
    table_->setColumnWidth(HistoryModel::Rings,
                           fm.horizontalAdvance(QStringLiteral("Timbres")) + 16);
    // Two filters are needed because key presses go to the table, while the paint events of its
    // rows go to the viewport.
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);

    // Without this, Return could press a button, since push buttons in a QDialog are auto-default.
    for (QPushButton* b : {callBack_, delete_, export_, agenda_, block_}) b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(callBack_);
    buttons->addWidget(delete_);
    buttons->addWidget(block_);
    buttons->addStretch();
    buttons->addWidget(agenda_);
    buttons->addWidget(export_);
    // The address book's buttons, once there is a book.
    agenda_->hide();
    block_->hide();
    // In the order they stand, "Exportar..." last: Shift+Tab from the table
    // reaches it, as it did before the book's buttons came.
    setTabOrder(delete_, block_);
    setTabOrder(block_, agenda_);
    setTabOrder(agenda_, export_);
    connect(agenda_, &QPushButton::clicked, this, &HistoryDialog::agendaRequested);
    connect(block_, &QPushButton::clicked, this, [this] {
        const QList<int> rows = selectedRows();
        // The query is asked at the click, and the signal carries the wanted state: a number not
        // blocked now is sent with true, a blocked one with false. The dialog changes no list
        // itself; that is up to the receiver.
        if (rows.size() != 1 || !isBlocked_) return;
        const QString number = model_->callAt(rows.first()).caller.number.text;
        if (number.isEmpty()) return;
        emit blockRequested(number, !isBlocked_(number));
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
    layout->addWidget(status_);
    resize(560, 360);

    connect(callBack_, &QPushButton::clicked, this, &HistoryDialog::callBackSelected);
    connect(delete_, &QPushButton::clicked, this, &HistoryDialog::askToDelete);
    connect(export_, &QPushButton::clicked, this, &HistoryDialog::askWhereToExport);
    // The selection model is the one created by setModel() above, so this connection cannot come
    // earlier.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryDialog::updateButtons);
    connect(model_, &QAbstractItemModel::dataChanged, this, &HistoryDialog::updateButtons);
    connect(model_, &QAbstractItemModel::modelReset, this, &HistoryDialog::updateButtons);
    // The benchmark loads a long history page by page before it deletes it.
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this] { step("history-rows", QString::number(model_->rowCount())); });
    connect(model_->store(), &history::HistoryStore::failedChanged, this,
            &HistoryDialog::updateStatus);
    connect(model_->store(), &history::HistoryStore::waitingChanged, this,
            &HistoryDialog::updateStatus);
    updateButtons();
    updateStatus();
}

// job_ owns its job through a unique_ptr, whose destruction needs HistoryJob to be a complete
// type, as it is here.
HistoryDialog::~HistoryDialog() = default;

QProgressDialog* HistoryDialog::progressBox() const { return progress_; }

void HistoryDialog::setRemoteStatus(const QString& line) {
    // An unchanged line is dropped here, so repeated reports do not rebuild the status text.
    if (line == remoteLine_) return;
    remoteLine_ = line;
    updateStatus();
}

void HistoryDialog::setCallBackAllowed(bool allowed) {
    callBackAllowed_ = allowed;
    updateButtons();
}

// From the selection's ranges: asking the selection model row by row costs a
// pass over every range for each row, too much for a long scattered choice.
QList<int> HistoryDialog::selectedRows() const {
    QList<int> rows;
    // Ranges come in no fixed order and may share a row. For example, rows 4 to 6 and 2 to 4 give
    // 4, 5, 6, 2, 3, 4, which sorting and removing duplicates turn into 2, 3, 4, 5, 6.
    for (const QItemSelectionRange& range : table_->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows << row;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void HistoryDialog::updateButtons() {
    const QList<int> rows = selectedRows();
    const QString number =
        rows.size() == 1 ? model_->callAt(rows.first()).caller.number.text : QString();
    callBack_->setEnabled(callBackAllowed_ && callBackNumber(number).has_value());
    // job_ stays set until endJob(), so deleting and exporting are disabled for the whole run of a
    // job. Calling back does not depend on it.
    delete_->setEnabled(!rows.isEmpty() && !job_);
    export_->setEnabled(!job_);
    updateBlockButton();
}

void HistoryDialog::setBlockedQuery(std::function<bool(const QString&)> isBlocked) {
    // An empty function hides both buttons again. The query is asked anew at each update, so a
    // change in what is blocked shows on the button at the next updateButtons() or
    // setBlockedQuery().
    isBlocked_ = std::move(isBlocked);
    agenda_->setVisible(bool(isBlocked_));
    block_->setVisible(bool(isBlocked_));
    updateBlockButton();
}

void HistoryDialog::updateBlockButton() {
    const QList<int> rows = selectedRows();
    const QString number =
        rows.size() == 1 ? model_->callAt(rows.first()).caller.number.text : QString();
    // The order of the tests matters: calling an empty std::function throws, so isBlocked_ is
    // tested before it is called.
    const bool blocked = isBlocked_ && !number.isEmpty() && isBlocked_(number);
    block_->setText(blocked ? QStringLiteral("Desbloquear") : QStringLiteral("Bloquear"));
    block_->setEnabled(isBlocked_ && !number.isEmpty());
}

// Each condition that holds adds its own line, in this fixed order. A failed store with a waiting
// count of 3 gives kStoreFailed, then kWaiting with the 3 filled in; if nothing applies, the label
// is empty.
void HistoryDialog::updateStatus() {
    const history::HistoryStore* store = model_->store();
    QStringList lines;
    if (store->failed()) lines << kStoreFailed;
    if (store->waitingCount() > 0) lines << kWaiting.arg(store->waitingCount());
    if (!remoteLine_.isEmpty()) lines << remoteLine_;
    if (!jobLine_.isEmpty()) lines << jobLine_;
    status_->setText(lines.join(QLatin1Char('\n')));
}

void HistoryDialog::callBackSelected() {
    // Return in the table also comes here, so the button's state is brought up to date and used as
    // the test. When it is enabled, one row is selected and its number has a value to dereference.
    updateButtons();
    if (!callBack_->isEnabled()) return;
    emit callBackRequested(
        *callBackNumber(model_->callAt(selectedRows().first()).caller.number.text));
}

void HistoryDialog::askToDelete() {
    if (job_) return;
    QList<qint64> ids;
    // Ids, unlike row numbers, still name the same calls if the table changes while the question
    // is open.
    for (int row : selectedRows()) ids << model_->callAt(row).id;
    if (ids.isEmpty()) return;
    auto* box = new QMessageBox(QMessageBox::Question, kTitle, kConfirmDelete,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, ids](int result) {
        // job_ is tested again because the box does not block, and another job may have started
        // since the question was asked.
        if (result != QMessageBox::Yes || job_) return;
        // The chosen rows are on their way out: a selection to follow through
        // the removal would only cost time.
        table_->clearSelection();
        runJob(model_->store()->startRemoving(ids), false, QString::number(ids.size()));
    });
    box->open();
}

void HistoryDialog::askWhereToExport() {
    if (job_) return;
    auto* dialog = new QFileDialog(this, QStringLiteral("Exportar Historial"), QDir::homePath(),
                                   QStringLiteral("CSV (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("Llamadas.csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &HistoryDialog::exportTo);
    dialog->open();
}

void HistoryDialog::exportTo(const QString& path) {
    // The file dialog returns its choice later, so the test made before opening it is repeated
    // here.
    if (job_) return;
    runJob(model_->store()->startExport(path), true, {});
}

// `what`: the number of calls to delete.
void HistoryDialog::runJob(std::unique_ptr<HistoryJob> job, bool exporting, const QString& what) {
    // Callers must have found job_ empty, since assigning over a running job would destroy it. It
    // is set before updateButtons(), which reads it to disable the buttons. The job must emit
    // finished after the connections below are made, because endJob() alone empties job_ again.
    job_ = std::move(job);
    step("history-job", exporting ? QStringLiteral("export") : QStringLiteral("delete ") + what);
    jobLine_.clear();
    updateStatus();
    updateButtons();
    // Window-modal: the main window and the line go on; this window waits.
    progress_ = new QProgressDialog(exporting ? kExporting : kDeleting, kCancel, 0, 0, this);
    progress_->setWindowTitle(kTitle);
    progress_->setWindowModality(Qt::WindowModal);
    // With automatic reset and close the box would vanish on reaching its maximum, before the job
    // reports its end. endJob() takes it down instead.
    progress_->setAutoReset(false);
    progress_->setAutoClose(false);
    progress_->setMinimumDuration(kProgressDelayMs);
    progress_->setValue(0);
    // Canceling merely passes the request to the job. The buttons stay disabled until finished
    // arrives, whatever its outcome.
    connect(progress_, &QProgressDialog::canceled, job_.get(), &HistoryJob::cancel);
    connect(job_.get(), &HistoryJob::progressed, progress_,
            [progress = progress_](qint64 done, qint64 total) {
                // The maximum is set before the value because a progress bar ignores a value above
                // its maximum. Both are capped to fit an int: a total of 3000000000 becomes
                // 2147483647. Until the first report the range 0 to 0 shows a busy indicator.
                progress->setMaximum(int(std::min<qint64>(total, INT_MAX)));
                progress->setValue(int(std::min<qint64>(done, INT_MAX)));
            });
    connect(job_.get(), &HistoryJob::finished, this,
            [this, exporting](HistoryJob::Outcome outcome) { endJob(outcome, exporting); });
}

void HistoryDialog::endJob(HistoryJob::Outcome outcome, bool exporting) {
    // The count is read first, as job_ is null after the release below.
    const qint64 done = job_->done();
    // The job is still emitting the signal that brought us here.
    job_.release()->deleteLater();
    if (progress_) {
        progress_->reset();  // and no late showing
        progress_->hide();
        progress_->deleteLater();
    }
    // A deletion leaves no line of its own: runJob() has already cleared jobLine_. The same goes
    // for a canceled export.
    if (exporting) {
        switch (outcome) {
            case HistoryJob::Outcome::Done:
                jobLine_ = kExported.arg(done);
                break;
            case HistoryJob::Outcome::Empty:
                jobLine_ = kNothingToExport;
                break;
            case HistoryJob::Outcome::Failed:
                jobLine_ = kExportFailed;
                break;
            case HistoryJob::Outcome::Canceled:
                jobLine_.clear();
                break;
        }
    }
    // The step holds the outcome's enumerator name and the count, such as "Done 42".
    step("history-job-end",
         QString::fromLatin1(QMetaEnum::fromType<HistoryJob::Outcome>().valueToKey(int(outcome))) +
             ' ' + QString::number(done));
    updateStatus();
    updateButtons();
    // Emitted last, when job_ is empty and the buttons are updated, so a receiver can start the
    // next job at once.
    emit jobFinished(outcome);
}

void HistoryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The benchmark times an opening up to the first paint of the table with rows;
    // a window brought back from the window system's iconified state is no opening.
    if (!event->spontaneous()) paintPending_ = true;
}

bool HistoryDialog::eventFilter(QObject* watched, QEvent* event) {
    // With an empty table the flag stays set, and the step waits for the first paint that finds
    // rows. The event is not consumed, so the viewport still paints.
    if (paintPending_ && watched == table_->viewport() && event->type() == QEvent::Paint &&
        model_->rowCount() > 0) {
        paintPending_ = false;
        step("history-painted", QString::number(model_->rowCount()));
    }
    // Return and Delete are consumed here, so the table's own key handling does not see them.
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            callBackSelected();
            return true;
        }
        if (key == Qt::Key_Delete) {
            askToDelete();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace lineko
