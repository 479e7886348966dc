#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstring>

namespace lineko {

// Blanks are spaces only: carriage returns, line feeds and tabs are kept by every trim.
QString trimBlanks(QStringView text);             // leading and trailing blanks removed
QStringView blanksTrimmed(QStringView text);      // the same, as a view into the text
QString clipBlanks(QStringView text);             // trailing blanks removed
QString fitToWidth(QStringView text, int width);  // cut keeping the left, or blank-pad
bool sameText(QStringView a, QStringView b);      // equal when trailing blanks are ignored
bool isBlank(QStringView text);
// Where the text ends once its trailing blanks are gone.
qsizetype clippedLength(QStringView text);

// A text variable of fixed capacity: always exactly N characters, blank-padded.
// It knows where its text ends before the padding, so that trimming a long and
// mostly blank variable (the log) costs nothing.
template <int N>
class FixedText {
public:
    static constexpr int capacity = N;

    FixedText() : value_(N, QLatin1Char(' ')) {}
    FixedText(QStringView text)  // NOLINT: assignment semantics
        : value_(fitToWidth(text, N)), end_(clippedLength(text.left(N))) {}
    FixedText(const QString& text) : FixedText(QStringView(text)) {}
    FixedText(const char* text) : FixedText(QString::fromUtf8(text)) {}

    // Written over the characters already held: no allocation unless another
    // copy shares them. The text may be a view into this variable's own text.
    FixedText& operator=(QStringView text) {
        const QStringView kept = text.left(N);
        const qsizetype endOfText = clippedLength(kept);
        QChar* out = value_.data();
        if (!kept.isEmpty()) std::memmove(out, kept.data(), size_t(kept.size()) * sizeof(QChar));
        // Past the old text all is blank already.
        if (end_ > kept.size()) std::fill(out + kept.size(), out + end_, QLatin1Char(' '));
        end_ = endOfText;
        return *this;
    }
    FixedText& operator=(const QString& text) { return *this = QStringView(text); }

    // The text held followed by `more` (in place of the padding), cut to N:
    // written in place, behind the text. `more` must not be a view into this
    // variable.
    FixedText& append(QStringView more) {
        const QStringView kept = more.left(N - end_);
        const qsizetype endOfMore = clippedLength(kept);
        if (endOfMore == 0) return *this;
        std::memmove(value_.data() + end_, kept.data(), size_t(endOfMore) * sizeof(QChar));
        end_ += endOfMore;
        return *this;
    }
    FixedText& operator=(const char* text) { return *this = QString::fromUtf8(text); }

    const QString& text() const { return value_; }  // all N characters
    QString clipped() const { return value_.left(end_); }
    QString trimmed() const { return trimBlanks(used()); }
    bool blank() const { return end_ == 0; }
    void clear() {
        value_.fill(QLatin1Char(' '));
        end_ = 0;
    }

    bool operator==(QStringView other) const { return sameText(used(), other); }
    bool operator!=(QStringView other) const { return !(*this == other); }
    bool operator==(const QString& other) const { return sameText(used(), other); }
    bool operator!=(const QString& other) const { return !sameText(used(), other); }
    bool operator==(const char* other) const { return sameText(used(), QString::fromUtf8(other)); }
    bool operator!=(const char* other) const { return !(*this == other); }
    template <int M>
    bool operator==(const FixedText<M>& other) const {
        return sameText(used(), other.used());
    }
    template <int M>
    bool operator!=(const FixedText<M>& other) const {
        return !(*this == other);
    }

    // The text without its padding.
    QStringView used() const { return QStringView(value_).left(end_); }

private:
    QString value_;
    qsizetype end_ = 0;  // the length of the text before its trailing blanks
};

}  // namespace lineko
