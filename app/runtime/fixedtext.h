#pragma once

#include <QString>
#include <QStringView>

namespace lineko {

// Blanks are spaces only: carriage returns, line feeds and tabs are kept by every trim.
QString trimBlanks(QStringView text);       // leading and trailing blanks removed
QString clipBlanks(QStringView text);       // trailing blanks removed
QString fitToWidth(QStringView text, int width);  // cut keeping the left, or blank-pad
bool sameText(QStringView a, QStringView b);      // equal when trailing blanks are ignored
bool isBlank(QStringView text);

// A text variable of fixed capacity: always exactly N characters, blank-padded.
template <int N>
class FixedText {
public:
    static constexpr int capacity = N;

    FixedText() : value_(N, QLatin1Char(' ')) {}
    FixedText(QStringView text) : value_(fitToWidth(text, N)) {}  // NOLINT: assignment semantics
    FixedText(const QString& text) : FixedText(QStringView(text)) {}
    FixedText(const char* text) : FixedText(QString::fromUtf8(text)) {}

    FixedText& operator=(QStringView text) {
        value_ = fitToWidth(text, N);
        return *this;
    }
    FixedText& operator=(const QString& text) { return *this = QStringView(text); }
    FixedText& operator=(const char* text) { return *this = QString::fromUtf8(text); }

    const QString& text() const { return value_; }       // all N characters
    QString clipped() const { return clipBlanks(value_); }
    QString trimmed() const { return trimBlanks(value_); }
    bool blank() const { return isBlank(value_); }
    void clear() { value_.fill(QLatin1Char(' ')); }

    bool operator==(QStringView other) const { return sameText(value_, other); }
    bool operator!=(QStringView other) const { return !(*this == other); }
    bool operator==(const QString& other) const { return sameText(value_, other); }
    bool operator!=(const QString& other) const { return !sameText(value_, other); }
    bool operator==(const char* other) const { return sameText(value_, QString::fromUtf8(other)); }
    bool operator!=(const char* other) const { return !(*this == other); }
    template <int M>
    bool operator==(const FixedText<M>& other) const { return sameText(value_, other.text()); }
    template <int M>
    bool operator!=(const FixedText<M>& other) const { return !(*this == other); }

private:
    QString value_;
};

}  // namespace lineko
