/*
 * Shows the call history in a table and lets the user call a number back, delete the selected
 * calls or export the history as CSV. Changes of the selection or the model's data, and model
 * resets, run updateButtons(), which works out from the selected rows what is enabled. The table's
 * Return and Delete keys lead to the same methods as the buttons. Calls are read through the
 * model, while deletion and export go to the model's store, so the constructor needs a model whose
 * store already exists.
 */
#include "ui/historial.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "history/csvexport.h"
#include "history/historymodel.h"
#include "modem/callbacknumber.h"

namespace lineko {

using history::HistoryModel;

HistoryDialog::HistoryDialog(HistoryModel* model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      table_(new QTableView(this)),
      callBack_(new QPushButton(QStringLiteral("Devolver Llamada"), this)),
      delete_(new QPushButton(QStringLiteral("Borrar"), this)),
      export_(new QPushButton(QStringLiteral("Exportar..."), this)),
      status_(new QLabel(this)) {
    setObjectName(QStringLiteral("Historial"));
    setWindowTitle(kTitle);
    setModal(false);

    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // The name column takes whatever width is left. The columns below are sized from a sample text
    // in the dialog's font plus 16 pixels, so they follow the font.
    table_->horizontalHeader()->setSectionResizeMode(HistoryModel::Nombre, QHeaderView::Stretch);
    const QFontMetrics fm(font());
    table_->setColumnWidth(HistoryModel::Fecha,
                           fm.horizontalAdvance(QStringLiteral("00/00/0000")) + 16);
    table_->setColumnWidth(HistoryModel::Hora,
                           fm.horizontalAdvance(QStringLiteral("00:00:00")) + 16);
    table_->setColumnWidth(HistoryModel::Numero,
                           fm.horizontalAdvance(QStringLiteral("NO Disponible0")) + 16);
    table_->setColumnWidth(HistoryModel::Timbres,
                           fm.horizontalAdvance(QStringLiteral("Timbres")) + 16);
    table_->installEventFilter(this);

    // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
    // press one of them.
    for (QPushButton* b : {callBack_, delete_, export_}) b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(callBack_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    buttons->addWidget(export_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);
    layout->addWidget(status_);
    resize(560, 360);

    connect(callBack_, &QPushButton::clicked, this, &HistoryDialog::callBackSelected);
    connect(delete_, &QPushButton::clicked, this, &HistoryDialog::askToDelete);
    connect(export_, &QPushButton::clicked, this, &HistoryDialog::askWhereToExport);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryDialog::updateButtons);
    connect(model_, &QAbstractItemModel::dataChanged, this, &HistoryDialog::updateButtons);
    connect(model_, &QAbstractItemModel::modelReset, this, &HistoryDialog::updateButtons);
    connect(model_->store(), &history::HistoryStore::failedChanged, this,
            &HistoryDialog::updateStatus);
    updateButtons();
    updateStatus();
}

void HistoryDialog::setCallBackAllowed(bool allowed) {
    callBackAllowed_ = allowed;
    updateButtons();
}

QList<int> HistoryDialog::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows << i.row();
    // The selection model promises no row order, so sorting makes the rows run from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void HistoryDialog::updateButtons() {
    const QList<int> rows = selectedRows();
    // A number is taken from a single selected row; with none or several it stays empty. Deleting
    // needs at least one row.
    const QString number =
        rows.size() == 1 ? model_->callAt(rows.first()).caller.number : QString();
    callBack_->setEnabled(callBackAllowed_ && callBackNumber(number).has_value());
    delete_->setEnabled(!rows.isEmpty());
}

void HistoryDialog::updateStatus() {
    // A store failure takes precedence over an export error. exportError_ is kept meanwhile, so it
    // shows again once the failure clears.
    status_->setText(model_->store()->failed() ? kStoreFailed : exportError_);
}

void HistoryDialog::callBackSelected() {
    // Return in the table arrives here without passing through the button, so the enabled state is
    // refreshed and checked first. An enabled button means that callBackNumber() gave a value,
    // which the dereference below relies on.
    updateButtons();
    if (!callBack_->isEnabled()) return;
    emit callBackRequested(*callBackNumber(model_->callAt(selectedRows().first()).caller.number));
}

void HistoryDialog::askToDelete() {
    // The question is answered later, and rows may have moved by then, so the ids are collected
    // now and captured by value.
    QList<qint64> ids;
    for (int row : selectedRows()) ids << model_->callAt(row).id;
    if (ids.isEmpty()) return;
    auto* box = new QMessageBox(QMessageBox::Question, kTitle, kConfirmDelete,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, ids](int result) {
        if (result == QMessageBox::Yes) model_->store()->removeCalls(ids);
    });
    box->open();
}

void HistoryDialog::askWhereToExport() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Exportar Historial"), QDir::homePath(),
                                   QStringLiteral("CSV (*.csv)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("Llamadas.csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &HistoryDialog::exportTo);
    dialog->open();
}

bool HistoryDialog::exportTo(const QString& path) {
    QSaveFile file(path);
    const QByteArray csv = history::historyCsv(model_->store()->allCalls());
    // QSaveFile writes to a temporary file and replaces the target in commit(). If opening,
    // writing in full or committing fails, a file already at that path keeps its contents.
    const bool ok =
        file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit();
    exportError_ = ok ? QString() : kExportFailed;
    updateStatus();
    return ok;
}

bool HistoryDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            callBackSelected();
            // Returning true keeps the key from the table's own handling.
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
