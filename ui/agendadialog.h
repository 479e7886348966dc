#pragma once

// The window "Agenda": the address book's entries (Número, Nombre, Acción), to
// add, change and delete, the two switches for calls without a number, and the
// import of a vCard file. Modeless, its boxes opened with open(): the line goes
// on behind it. It edits a copy of the book and hands every change out
// (entriesChanged, switchesChanged); whoever owns the book saves it and says
// whether the file took it (setSaveable).

#include <QDialog>
#include <QList>
#include <QString>

#include "screening/agenda.h"
#include "screening/decision.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace lineko {

class AgendaDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Agenda");
    // The section of "Lineko.INI" that keeps this window's placement.
    static inline const QString kPlacementSection = QStringLiteral("Agenda");
    static inline const QString kCannotSave = QStringLiteral("NO se puede Guardar la Agenda.");
    static inline const QString kConfirmDelete =
        QStringLiteral("¿Borrar los contactos seleccionados de la Agenda?");
    static inline const QString kNoNumber = QStringLiteral("NO es un Número.");
    static inline const QString kAlreadyThere = QStringLiteral("El Número ya está en la Agenda.");
    enum Column { Number, Name, Action, ColumnCount };

    explicit AgendaDialog(QWidget* parent = nullptr);

    // What the window shows, from its owner.
    void setBook(const screening::Agenda& book);
    void setSwitches(const screening::BlockSwitches& switches);
    // False: the status line says the book can't be saved.
    void setSaveable(bool saveable);

    const screening::Agenda& book() const { return book_; }
    // Imports the cards of the vCard file at `path`; the status line says how
    // many were added and how many left out.
    void importFrom(const QString& path);

    QTableWidget* table() const { return table_; }
    QLineEdit* numberEntry() const { return number_; }
    QLineEdit* nameEntry() const { return name_; }
    QComboBox* actionChoice() const { return action_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* changeButton() const { return change_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* importButton() const { return import_; }
    QCheckBox* blockPrivate() const { return blockPrivate_; }
    QCheckBox* blockUnavailable() const { return blockUnavailable_; }
    QLabel* statusLine() const { return status_; }

signals:
    void entriesChanged(const QList<lineko::screening::AgendaEntry>& entries);
    void switchesChanged(const lineko::screening::BlockSwitches& switches);

private:
    void fill();
    void addPressed();
    void changePressed();
    void askToDelete();
    void askWhatToImport();
    void selectionChanged();
    void updateButtons();
    void updateStatus();
    void changed();
    screening::AgendaEntry enteredEntry() const;
    QList<int> selectedRows() const;

    screening::Agenda book_;
    QTableWidget* table_;
    QLineEdit* number_;
    QLineEdit* name_;
    QComboBox* action_;
    QPushButton* add_;
    QPushButton* change_;
    QPushButton* delete_;
    QPushButton* import_;
    QCheckBox* blockPrivate_;
    QCheckBox* blockUnavailable_;
    QLabel* status_;
    bool saveable_ = true;
    QString actionLine_;  // what the last action came to
};

}  // namespace lineko
