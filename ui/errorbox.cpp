/*
 * Shows an error in a modal message box, or passes its text to a replacement handler when one is
 * set, in which case no box is created.
 */
#include "ui/errorbox.h"

#include <QMessageBox>

namespace lineko {

namespace {
std::function<void(const QString&)>& handler() {
    static std::function<void(const QString&)> h;
    return h;
}
}  // namespace

void showErrorBox(QWidget* parent, const QString& text) {
    if (handler()) {
        handler()(text);
        return;
    }
    QMessageBox box(QMessageBox::Question, kErrorCaption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void setErrorBoxHandler(std::function<void(const QString&)> h) { handler() = std::move(h); }

}  // namespace lineko
