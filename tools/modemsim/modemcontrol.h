#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

namespace lineko {

class ModemSim;

// "45" or "30-60": seconds between scheduled calls, as (min, max); "0" is (0, 0),
// no schedule.
std::optional<std::pair<int, int>> parseCallEvery(const QString& text);

// "\r", "\n", "\t", "\\" and "\xHH" in `text` turned into their bytes, the rest
// as Latin-1; nothing when an escape is malformed or a character is not Latin-1.
std::optional<QByteArray> unescape(const QString& text);

// Text commands that drive a ModemSim from outside, one per line, so that a test
// running the real program can place a call exactly when it wants. The
// simulator's standard input speaks them with --stdin-control.
class ModemControl {
public:
    struct Reply {
        QString text;  // "ok ..." or "error ..."; empty for a blank line
        bool quit = false;
    };

    explicit ModemControl(ModemSim& sim) : sim_(sim) {}

    Reply execute(const QString& line);

    // The commands, one a line, for --help.
    static QString help();

private:
    ModemSim& sim_;
};

}  // namespace lineko
