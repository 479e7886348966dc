#pragma once

#include <QString>
#include <QStringView>

#include "core/text.h"

namespace lineko {

// A text of fixed width, as some bytes outside the program are: exactly N
// characters, the text cut keeping its left or padded with blanks. Only where
// such bytes are made (the values of the settings file, the number in the dial
// command); everywhere else a text is a QString and its limit is cut where it
// is set.
template <int N>
class FixedText {
public:
    static constexpr int width = N;

    explicit FixedText(QStringView text) : value_(fitToWidth(text, N)) {}

    const QString& text() const { return value_; }  // all N characters

private:
    QString value_;
};

}  // namespace lineko
