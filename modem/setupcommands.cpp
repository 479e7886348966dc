#include "modem/setupcommands.h"

namespace lineko {

namespace {
// The modem's command buffer holds about 40 characters on old modems, far more
// on new ones; the line's command buffer holds 256 with the carriage return.
constexpr qsizetype kMaxUserCommand = 255;
}  // namespace

std::optional<QByteArray> userInitCommand(const QString& userInit) {
    QByteArray text;
    text.reserve(userInit.size());
    for (const QChar c : userInit) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F) text += char(u);
    }
    text = text.trimmed();
    if (!text.toUpper().startsWith("AT")) text.prepend("AT");
    if (text.size() <= 2) return std::nullopt;
    text.truncate(kMaxUserCommand);
    // Trailing blanks after the cut are harmless: the modem skips them.
    return text + '\r';
}

QList<QByteArray> setUpCommands(const QString& userInit) {
    QList<QByteArray> commands{"ATV0\r", "AT #CID=2 S0=255\r", "AT+VCID=1\r"};
    if (const auto own = userInitCommand(userInit)) commands << *own;
    return commands;
}

bool SetUpLimiter::allow(qint64 nowMs) {
    if (lastMs_ && nowMs - *lastMs_ < gapMs_) return false;
    lastMs_ = nowMs;
    return true;
}

}  // namespace lineko
