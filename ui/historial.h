#pragma once

// The window "Historial de Llamadas": the calls of the history, newest first,
// calling one back, deleting calls and exporting them as CSV. Modeless: it runs
// no event loop of its own, and its boxes are opened with open(), so the line
// goes on behind it.

#include <QDialog>
#include <QList>

class QLabel;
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
    static inline const QString kConfirmDelete =
        QStringLiteral("¿Borrar las llamadas seleccionadas del Historial?");

    explicit HistoryDialog(history::HistoryModel* model, QWidget* parent = nullptr);

    // False while the main window's dial button is disabled.
    void setCallBackAllowed(bool allowed);

    QTableView* table() const { return table_; }
    QPushButton* callBackButton() const { return callBack_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* statusLine() const { return status_; }

    // Writes the whole history as CSV to `path`; false, and said on the status
    // line, when it could not be written.
    bool exportTo(const QString& path);

signals:
    // "Devolver Llamada" on a call: `number` is what to dial, the reported
    // number's dial digits (callBackNumber()).
    void callBackRequested(const QString& number);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void callBackSelected();
    void askToDelete();
    void askWhereToExport();
    void updateButtons();
    void updateStatus();
    QList<int> selectedRows() const;

    history::HistoryModel* model_;
    QTableView* table_;
    QPushButton* callBack_;
    QPushButton* delete_;
    QPushButton* export_;
    QLabel* status_;
    bool callBackAllowed_ = true;
    QString exportError_;
};

}  // namespace lineko
