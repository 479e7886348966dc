#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace lineko {

// The completion list of an entry, while it is shown; nullptr otherwise. Enter
// and Esc then belong to the list: Esc closes it and Enter picks the entry
// chosen in it.
QWidget* shownCompletionList(QWidget* widget);

// Enter as every window of the program takes it: it moves the focus on like
// Tab (Shift+Enter in a text box), or presses the focused button; keys typed
// ahead of it and still waiting are dropped first, so they never land in the
// next control.
//
// A window that handles its own keys hands Enter over (the main window:
// Windial::enterPressed); a dialog that leaves its keys to its controls has it
// taken from them (takeEnterFromControls()), and Esc is left to the dialog.
//
// `hold` is told true while the waiting keys are drained (other events are
// delivered meanwhile) and false afterwards.
class WindowKeys : public QObject {
    Q_OBJECT
public:
    explicit WindowKeys(QWidget* window, std::function<void(bool)> hold = {});

    void handleEnter();
    void dropWaitingKeystrokes();
    // From now on Enter is taken from whichever control of the window has it,
    // before the control's own handling.
    void takeEnterFromControls();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::function<void(bool)> hold_;
    bool fromControls_ = false;
    bool dropping_ = false;
};

}  // namespace lineko
