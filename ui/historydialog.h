#pragma once

// The window "Historial de Llamadas": the calls of the history, newest first,
// calling one back, deleting calls and exporting them as CSV. Modeless: it runs
// no event loop of its own, and its boxes are opened with open(), so the line
// goes on behind it. Deleting and exporting run on a thread of their own behind
// a progress box that can cancel them.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

#include "history/historyjob.h"

class QLabel;
class QProgressDialog;
class QPushButton;
class QTableView;

namespace lineko::history {
class HistoryModel;
}

namespace lineko {

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Historial de Llamadas");
    // The section of "Lineko.INI" that keeps this window's placement: fetched
    // before it is first shown, stored when it is closed (finished()).
    static inline const QString kPlacementSection = QStringLiteral("Historial");
    static inline const QString kStoreFailed = QStringLiteral("NO se puede Guardar el Historial.");
    static inline const QString kExportFailed = QStringLiteral("NO se pudo Exportar el Historial.");
    // Below kStoreFailed while calls of the line wait in memory: %1 of them.
    static inline const QString kWaiting = QStringLiteral("Llamadas por Guardar: %1");
    static inline const QString kExported = QStringLiteral("Llamadas Exportadas: %1");
    static inline const QString kNothingToExport = QStringLiteral("NO hay Llamadas que Exportar.");
    static inline const QString kExporting = QStringLiteral("Exportando el Historial...");
    static inline const QString kDeleting = QStringLiteral("Borrando Llamadas...");
    static inline const QString kCancel = QStringLiteral("Cancelar");
    // A job done sooner shows no progress box.
    static constexpr int kProgressDelayMs = 500;
    static inline const QString kConfirmDelete =
        QStringLiteral("¿Borrar las llamadas seleccionadas del Historial?");

    explicit HistoryDialog(history::HistoryModel* model, QWidget* parent = nullptr);
    // Cancels a job still running and waits for it.
    ~HistoryDialog() override;

    // A line of its own below the store's state (kStoreFailed, kWaiting) for
    // calls beyond this desk: why they don't get through, or empty.
    void setRemoteStatus(const QString& line);

    // False while the main window's dial button is disabled.
    void setCallBackAllowed(bool allowed);

    // The address book: whether a number is blocked, for "Bloquear" /
    // "Desbloquear" on the selected call; without it neither button is shown,
    // nor "Agenda...". Called again when the book changes: updateBlockButton().
    void setBlockedQuery(std::function<bool(const QString&)> isBlocked);
    void updateBlockButton();
    QPushButton* agendaButton() const { return agenda_; }
    QPushButton* blockButton() const { return block_; }

    QTableView* table() const { return table_; }
    QPushButton* callBackButton() const { return callBack_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* statusLine() const { return status_; }
    // The delete or export running, if any.
    history::HistoryJob* job() const { return job_.get(); }
    QProgressDialog* progressBox() const;

    // Writes the whole history as CSV to `path`, in the background; the status
    // line then says how many calls went, or that none did and why.
    void exportTo(const QString& path);

signals:
    // "Devolver Llamada" on a call: `number` is what to dial, the reported
    // number's dial digits (callBackNumber()).
    void callBackRequested(const QString& number);
    // A delete or an export has ended, its outcome on the status line.
    void jobFinished(lineko::history::HistoryJob::Outcome outcome);
    // "Agenda...", and "Bloquear" (`block`) or "Desbloquear" on the selected
    // call's number.
    void agendaRequested();
    void blockRequested(const QString& number, bool block);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void callBackSelected();
    void askToDelete();
    void askWhereToExport();
    void runJob(std::unique_ptr<history::HistoryJob> job, bool exporting, const QString& what);
    void endJob(history::HistoryJob::Outcome outcome, bool exporting);
    void updateButtons();
    void updateStatus();
    QList<int> selectedRows() const;

    history::HistoryModel* model_;
    QTableView* table_;
    QPushButton* callBack_;
    QPushButton* delete_;
    QPushButton* export_;
    QPushButton* agenda_;
    QPushButton* block_;
    std::function<bool(const QString&)> isBlocked_;
    QLabel* status_;
    bool callBackAllowed_ = true;
    std::unique_ptr<history::HistoryJob> job_;
    QPointer<QProgressDialog> progress_;
    // What the last job came to, under the store's state.
    QString jobLine_;
    QString remoteLine_;
    // Opened and not yet painted with rows: the step "history-painted".
    bool paintPending_ = false;
};

}  // namespace lineko
