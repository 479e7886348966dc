#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace lineko {

inline const QString kErrorCaption = QStringLiteral(" Error...!");

// The error box: modal, with the question-mark icon and one sentence; the program
// goes on when the user closes it.
void showErrorBox(QWidget* parent, const QString& text);

// Tests replace the box so that nothing waits for a user; an empty handler puts
// the real box back.
void setErrorBoxHandler(std::function<void(const QString&)> handler);

}  // namespace lineko
