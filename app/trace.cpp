/*
 * Appends timed steps to the file named by LINEKO_TRACE through a listener that borrows the QFile,
 * so the listener must be gone before the file is.
 */
#include "app/trace.h"

#include <QByteArray>
#include <QString>
#include <chrono>

#include "ui/steps.h"

namespace lineko {

Trace::Trace() {
    const QString path = qEnvironmentVariable("LINEKO_TRACE");
    if (path.isEmpty()) return;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    file_ = std::move(file);
    // The benchmark's clock is CLOCK_MONOTONIC, which the steady clock reads.
    setStepListener([file = file_.get()](const char* step, const QString& text) {
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        file->write(QByteArray::number(qint64(now.count())) + ' ' + step + ' ' + text.toUtf8() +
                    '\n');
    });
}

Trace::~Trace() {
    // The destructor body runs before file_ is destroyed, so the listener's raw pointer is dropped
    // first.
    if (file_) setStepListener({});
}

}  // namespace lineko
