#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace lineko {

// The keys every window of the program handles alike. Enter moves the focus on
// like Tab (Shift+Enter in a text box), or presses the focused button; keys typed
// ahead of it and still waiting are dropped first, so they never land in the next
// control. Esc runs `onEscape` when one is given, else it is left to the window.
// While an entry's completion list is shown, both keys belong to the list: Esc
// closes it and Enter picks the entry chosen in it.
//
// `hold` is told true while the waiting keys are drained (other events are
// delivered meanwhile) and false afterwards.
class WindowKeys : public QObject {
    Q_OBJECT
public:
    WindowKeys(QWidget* window, std::function<void()> onEscape = {},
               std::function<void(bool)> hold = {});

    void handleEnter();
    void dropWaitingKeystrokes();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> onEscape_;
    std::function<void(bool)> hold_;
    bool dropping_ = false;
};

}  // namespace lineko
