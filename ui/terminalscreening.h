#pragma once

// The screening of calls beside the main window: the [Screening] settings and
// the address book read at start, the book's names given to the calls of the
// history, and each call's number screened as it comes (screening/callscreen.h).
// A blocked call is cut off even while the window's side of the line is held;
// the modem's answers to that are not the window's; its status line says so,
// the history marks the call, and the window goes back where it was if the ring
// had brought it out. Kept apart from the window and from the history's wiring:
// it only forwards.

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

#include "modem/callerdata.h"
#include "screening/agenda.h"
#include "screening/screeningsettings.h"

class QWidget;

namespace lineko {

namespace history {
class CallLog;
class HistoryStore;
}  // namespace history
namespace screening {
class CallScreen;
}

class AgendaDialog;
class HistoryDialog;
class Terminal;
class TerminalHistory;

class TerminalScreening : public QObject {
    Q_OBJECT
public:
    // Before the window opens. `store` and `log` may be null: no book, no marks.
    TerminalScreening(Terminal& terminal, history::HistoryStore* store, history::CallLog* log,
                      QObject* parent = nullptr);
    ~TerminalScreening() override;

    screening::CallScreen& screen() const { return *screen_; }

    // The settings file's [Screening] section, read again.
    void readSettings();
    // The address book as the store has it, read again.
    void readBook();
    // Saves the book's entries to the store; false when the file does not take them
    // (the book in memory, and blocking, go on from them all the same).
    bool saveBook(const QList<screening::AgendaEntry>& entries);
    // Saves the settings to the settings file.
    bool saveSettings(const screening::ScreeningSettings& settings);

    // The window "Agenda": opened, or raised.
    void openAgenda();
    AgendaDialog* agendaDialog() const { return dialog_.get(); }
    // Adds `number` with "Bloquear", or sets the action of its entry, and saves.
    // What the history window's "Bloquear" / "Desbloquear" do.
    bool setBlocked(const QString& number, bool blocked);
    // The entry `number` finds blocks its calls.
    bool isBlocked(const QString& number) const;
    // The history window's "Agenda..." and "Bloquear" / "Desbloquear".
    void attachHistory(TerminalHistory& history);

signals:
    // A call was cut off: its caller as the line reported it.
    void callBlocked(const lineko::CallerData& caller);
    // The book changed (saved, or read again).
    void bookChanged();

private:
    void onRejectionStarted(const CallerData& caller, const QString& statusText);
    void onRejectionFailed();

    Terminal& terminal_;
    history::HistoryStore* store_;
    history::CallLog* log_;
    std::unique_ptr<screening::CallScreen> screen_;
    std::unique_ptr<AgendaDialog> dialog_;
    // The book in memory holds changes the store refused: it is not read again
    // from the store, which would lose them.
    bool unsaved_ = false;
    // The status line as it was before it said the call was blocked.
    QString statusBefore_;
    QString statusBlocked_;
};

}  // namespace lineko
