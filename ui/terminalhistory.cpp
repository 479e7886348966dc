#include "ui/terminalhistory.h"

#include <QCompleter>
#include <QIcon>
#include <QToolButton>

#include "history/calllog.h"
#include "history/desktopnotifier.h"
#include "history/historymodel.h"
#include "history/historystore.h"
#include "ui/historydialog.h"
#include "ui/steps.h"
#include "ui/terminal.h"
#include "ui/widgetplacement.h"

namespace lineko {

TerminalHistory::TerminalHistory(Terminal& terminal, const Parts& parts, QObject* parent)
    : QObject(parent), terminal_(terminal), parts_(parts) {
    using history::CallLog, history::DesktopNotifier;
    if (CallLog* log = parts_.log) {
        terminal_.followCallsOf(log->clock());
        // After the ring's restore: the call's first write queues behind it.
        connect(&terminal_, &Terminal::lineRang, log, &CallLog::ring);
        connect(&terminal_, &Terminal::lineReportedCaller, log, &CallLog::report);
        // The window kept above since the ring goes back among the others when
        // the history says the call has ended.
        connect(log, &CallLog::callEnded, &terminal_, &Terminal::callEnded);
        if (DesktopNotifier* notifier = parts_.notifier) {
            connect(log, &CallLog::callStarted, notifier, &DesktopNotifier::callStarted);
            connect(log, &CallLog::callReported, notifier, &DesktopNotifier::callReported);
            connect(log, &CallLog::callRang, notifier, &DesktopNotifier::callRang);
            connect(log, &CallLog::callEnded, notifier, &DesktopNotifier::callEnded);
        }
    }
    if (DesktopNotifier* notifier = parts_.notifier) {
        // A click on the notification restores as the tray's "&Restore" does:
        // the user's own return, the icon leaving once the window is back.
        connect(notifier, &DesktopNotifier::restoreRequested, &terminal_,
                [this] { terminal_.restoreAsked(RestoreCause::Notification); });
        connect(notifier, &DesktopNotifier::callBackRequested, &terminal_,
                [this](const QString& number) {
                    terminal_.restoreAsked(RestoreCause::Notification);
                    terminal_.callBack(number);
                });
    }
    if (history::HistoryStore* store = parts_.store) {
        // Recent callers offered as the number is typed, newest first; the entry
        // stays the 12-character entry it is.
        QLineEdit* entry = terminal_.window()->numberEntry();
        completer_ = new QCompleter(entry);
        completer_->setModel(new history::RecentNumbersModel(store, completer_));
        completer_->setModelSorting(QCompleter::UnsortedModel);
        completer_->setCompletionMode(QCompleter::PopupCompletion);
        completer_->setCaseSensitivity(Qt::CaseInsensitive);
        completer_->setMaxVisibleItems(8);
        entry->setCompleter(completer_);
        connect(terminal_.window()->historyButton(), &QAbstractButton::clicked, this,
                &TerminalHistory::open);
        // An open history window goes with the main window, and keeps its
        // placement.
        connect(&terminal_, &Terminal::aboutToClose, this, [this] {
            if (dialog_ && dialog_->isVisible()) dialog_->close();
        });
    }
}

TerminalHistory::~TerminalHistory() = default;

void TerminalHistory::open() {
    if (!parts_.store) return;
    step("history-pressed");
    if (!dialog_) {
        model_ = std::make_unique<history::HistoryModel>(parts_.store);
        dialog_ = std::make_unique<HistoryDialog>(model_.get());
        dialog_->setWindowIcon(QIcon(QStringLiteral(":/historial.ico")));
        // The history window may call back only while the dial button could.
        dialog_->setCallBackAllowed(terminal_.window()->dialButton()->isEnabled());
        connect(&terminal_, &Terminal::dialEnabledChanged, dialog_.get(),
                &HistoryDialog::setCallBackAllowed);
        connect(dialog_.get(), &HistoryDialog::callBackRequested, &terminal_, &Terminal::callBack);
        connect(dialog_.get(), &QDialog::finished, this,
                [this] { storePlacement(dialog_.get(), HistoryDialog::kPlacementSection); });
        fetchPlacement(dialog_.get(), HistoryDialog::kPlacementSection);
        emit dialogMade(dialog_.get());
    } else if (!dialog_->isVisible()) {
        // Changes made by another process meanwhile.
        model_->reload();
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    step("history-shown");
}

}  // namespace lineko
