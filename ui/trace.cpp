/*
 * Appends timed steps to the file LINEKO_TRACE names, or does nothing when it is unset or the file
 * cannot be opened.
 */
#include "ui/trace.h"

#include <QFile>
#include <chrono>
#include <memory>

namespace lineko {

void trace(const char* step, const QString& text) {
    // Set up once, at the first call: changing the variable later has no effect, and a failed open
    // is not retried.
    static const std::unique_ptr<QFile> file = []() -> std::unique_ptr<QFile> {
        const QString path = qEnvironmentVariable("LINEKO_TRACE");
        if (path.isEmpty()) return nullptr;
        auto f = std::make_unique<QFile>(path);
        if (!f->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return nullptr;
        return f;
    }();
    if (!file) return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    file->write(QByteArray::number(qint64(now.count())) + ' ' + step + ' ' + text.toUtf8() + '\n');
}

}  // namespace lineko
