#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace lineko {

// The user's own command from "[Modem] Init=", made safe to send: only
// printable ASCII stays (a carriage return, a line feed or any other control
// character is dropped, so the text can never end early and let a second
// command through), blanks around it go, "AT" is put in front when the text
// does not start with it (in either case), and it is cut to 255 characters
// before its one carriage return. nullopt when nothing is left, or only "AT".
std::optional<QByteArray> userInitCommand(const QString& userInit);

// What goes out when the line is set up, in order, each ending in "\r":
// "ATV0\r" and "AT #CID=2 S0=255\r" first and byte for byte, then
// "AT+VCID=1\r" (caller ID on IS-101 modems, which answer ERROR to #CID), then
// the user's own command, if any. The same list serves a modem that has lost
// its settings.
QList<QByteArray> setUpCommands(const QString& userInit = QString());

// Decides whether a modem that seems to have lost its settings is set up again:
// at most once per gap, so that a modem that keeps answering in words cannot
// make the line loop. The caller hands in the time of a clock that never goes
// back, in milliseconds.
class SetUpLimiter {
public:
    static constexpr qint64 kDefaultGapMs = 10000;

    explicit SetUpLimiter(qint64 gapMs = kDefaultGapMs) : gapMs_(gapMs) {}

    // True when a set-up may go out at `nowMs`; the set-up is then counted as
    // sent at that time.
    bool allow(qint64 nowMs);
    // The set-up at start (or after the port came back) counts as one too.
    void markSent(qint64 nowMs) { lastMs_ = nowMs; }
    void reset() { lastMs_.reset(); }

private:
    qint64 gapMs_;
    std::optional<qint64> lastMs_;
};

}  // namespace lineko
