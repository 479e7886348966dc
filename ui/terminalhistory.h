#pragma once

// The call history beside the main window: the line's rings and reports go to
// the call log, each call to the desktop's notification, whose clicks bring the
// window back and call back; the store fills the history window (the window's
// fifth button) and the number entry's completions. Kept apart from the window,
// which knows nothing of the history: it only says what the line brings and
// takes a restore or a call back.

#include <QObject>
#include <memory>

class QCompleter;

namespace lineko {

namespace history {
class CallLog;
class DesktopNotifier;
class HistoryModel;
class HistoryStore;
}  // namespace history

class HistoryDialog;
class Terminal;

class TerminalHistory : public QObject {
    Q_OBJECT
public:
    // Any part may be missing.
    struct Parts {
        history::HistoryStore* store = nullptr;
        history::CallLog* log = nullptr;
        history::DesktopNotifier* notifier = nullptr;
    };

    // Before the window opens. Unless the line was given a clock of its own, it
    // then frames calls on the log's clock, so that the status line and the
    // history always agree on which call a ring or a report belongs to.
    TerminalHistory(Terminal& terminal, const Parts& parts, QObject* parent = nullptr);
    ~TerminalHistory() override;

    // The history window, once it has been opened.
    HistoryDialog* dialog() const { return dialog_.get(); }
    QCompleter* completer() const { return completer_; }

    // The window's history button: opens the history window, or raises it.
    void open();

signals:
    // The history window has just been made, before it is first shown.
    void dialogMade(lineko::HistoryDialog* dialog);

private:
    Terminal& terminal_;
    Parts parts_;
    std::unique_ptr<history::HistoryModel> model_;
    std::unique_ptr<HistoryDialog> dialog_;
    QCompleter* completer_ = nullptr;
};

}  // namespace lineko
