/*
 * Splits a vCard file into cards and turns each finished card into a name and its numbers.
 * readVCards settles the file's encoding, walks the lines and collects those between BEGIN and
 * END; readCard then unfolds them, parses each into a property and decodes the values it wants.
 * Lines and properties are mostly views into the file's bytes, so that buffer has to stay alive
 * until the contacts are built. Text is decoded as late as possible, since each value may have its
 * own encoding and charset.
 */
#include "screening/vcard.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <optional>

namespace lineko::screening {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Leaves blanks at the front alone, because inside a card they mark a folded line.
QByteArrayView trimmedRight(QByteArrayView line) {
    while (!line.isEmpty() && isBlank(line.back())) line.chop(1);
    return line;
}

bool equalsNoCase(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool containsNoCase(QByteArrayView text, QByteArrayView what) {
    for (qsizetype i = 0; i + what.size() <= text.size(); ++i) {
        if (text.sliced(i, what.size()).compare(what, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Where the value starts: the first ":" outside a quoted parameter value; -1 if none.
qsizetype valueColon(QByteArrayView line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Quotes hide a colon: in TEL;X="a:b":5 the colon at 8 is passed over and the one at 11 is
        // returned.
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) return i;
    }
    return -1;
}

// The text before the value: name and parameters. A line without ":" is all head.
QByteArrayView headOf(QByteArrayView line) {
    const qsizetype colon = valueColon(line);
    return colon < 0 ? line : line.first(colon);
}

// Splits at every separator outside quotes (parameters) or not behind a
// backslash (compound values such as N).
QList<QByteArrayView> split(QByteArrayView text, char separator, bool honourQuotes) {
    QList<QByteArrayView> parts;
    bool quoted = false;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (honourQuotes && c == '"') {
            quoted = !quoted;
        } else if (!honourQuotes && c == '\\') {
            // Steps over the character behind the backslash, so "a\;b;c" splits into "a\;b" and
            // "c". The backslashes stay in the parts; unescaped takes them out later.
            ++i;
        } else if (c == separator && !quoted) {
            parts.append(text.sliced(from, i - from));
            from = i + 1;
        }
    }
    // The rest is appended even when empty, so the list has at least one part, which propertyOf
    // relies on when it takes the front. "A;" gives "A" and "".
    parts.append(text.sliced(std::min(from, text.size())));
    return parts;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

QByteArray fromQuotedPrintable(QByteArrayView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Both digits must be there and valid, or the "=" is kept as text. "=41" gives 4 * 16 + 1
        // = 65, the letter A. The result is still bytes: a character may take several, so the
        // charset is applied only afterwards.
        if (text[i] == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            bytes += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '=' && i + 1 == text.size()) {
            // A soft line break with nothing after it.
        } else {
            bytes += text[i];  // a stray "=" stays what it is
        }
    }
    return bytes;
}

enum class Encoding { Plain, QuotedPrintable, Base64 };

struct Property {
    QByteArrayView name;  // without its group
    Encoding encoding = Encoding::Plain;
    QByteArray charset;
    QByteArrayView value;
};

// The name and value returned are views into the line, which must outlive them; the charset is a
// copy.
std::optional<Property> propertyOf(QByteArrayView line) {
    const qsizetype colon = valueColon(line);
    if (colon < 0) return std::nullopt;
    Property property;
    property.value = line.sliced(colon + 1);
    const QList<QByteArrayView> head = split(line.first(colon), ';', true);
    QByteArrayView name = head.front().trimmed();
    // Drops the group: "item1.TEL" becomes "TEL".
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0) name = name.sliced(dot + 1);
    property.name = name;
    for (qsizetype i = 1; i < head.size(); ++i) {
        const QByteArrayView parameter = head[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        // 2.1 allows the value alone: TEL;CELL, FN;QUOTED-PRINTABLE.
        const QByteArrayView key = equals < 0 ? QByteArrayView() : parameter.first(equals);
        QByteArrayView value = equals < 0 ? parameter : parameter.sliced(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        // A parameter without a key is tried as an encoding only; one such as CELL matches nothing
        // and changes nothing.
        if (key.isEmpty() || equalsNoCase(key, "ENCODING")) {
            if (equalsNoCase(value, "QUOTED-PRINTABLE"))
                property.encoding = Encoding::QuotedPrintable;
            else if (equalsNoCase(value, "BASE64") || equalsNoCase(value, "B"))
                property.encoding = Encoding::Base64;
        } else if (equalsNoCase(key, "CHARSET")) {
            // A copy also ends in a zero byte, which decodeText needs to pass the name on as a C
            // string.
            property.charset = value.toByteArray();
        }
    }
    return property;
}

// The card's text, read as the file's text is: the declared charset, else UTF-8
// when it is valid, else Windows-1252. A file that came as UTF-16 is UTF-8 by
// now, whatever the cards say, except inside encoded values.
QString decodeText(const QByteArray& bytes, const QByteArray& charset, bool fileWasUtf16) {
    if (!charset.isEmpty()) {
        QStringDecoder declared(charset.constData());
        // A charset name the decoder does not know falls through to the guess below.
        if (declared.isValid()) return declared(bytes);
    }
    // Stateless makes a sequence cut short at the end an error, instead of keeping it for a next
    // call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    // hasError is asked only after the text was assigned, as the decoder does its work on
    // conversion to QString. A byte F1 followed by "a", for example, is not valid UTF-8 and goes
    // on to Windows-1252, where F1 is "ñ".
    if (!utf8.hasError() || fileWasUtf16) return text;
    QStringDecoder windows1252("windows-1252");
    if (windows1252.isValid()) return windows1252(bytes);
    return QString::fromLatin1(bytes);
}

QString valueText(const Property& property, QByteArrayView raw, bool fileWasUtf16) {
    switch (property.encoding) {
        case Encoding::QuotedPrintable:
            // The encoded bytes were plain ASCII in the file, so converting it from UTF-16 did not
            // touch what they stand for. Their own charset still holds, hence false here and for
            // Base64.
            return decodeText(fromQuotedPrintable(raw), property.charset, false);
        case Encoding::Base64:
            return decodeText(QByteArray::fromBase64(raw.toByteArray()), property.charset, false);
        case Encoding::Plain:
            break;
    }
    return decodeText(raw.toByteArray(), fileWasUtf16 ? QByteArray() : property.charset,
                      fileWasUtf16);
}

// "\," "\;" "\:" "\\" stand for themselves, "\n" for a line break.
QString unescaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            // Taking the next character here keeps an escaped backslash from starting another
            // escape: two backslashes and an "n" give a backslash and an "n", not a line break. A
            // lone backslash at the end is kept.
            const QChar next = text[++i];
            out += (next == u'n' || next == u'N') ? QChar(u'\n') : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Format characters count too: marks such as U+200E are invisible but would make two equal-looking
// numbers differ.
bool isControl(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

QString cleanName(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        // A blank rather than nothing, so words parted only by a line break do not run together.
        if (isControl(c)) c = u' ';
    }
    out = out.simplified();
    if (out.size() > kMaxContactName) {
        qsizetype cut = kMaxContactName;
        // Does not cut a surrogate pair in half: if its halves are the 128th and 129th units, the
        // name ends after 127.
        if (out[cut - 1].isHighSurrogate()) --cut;
        out.truncate(cut);
        out = out.trimmed();
    }
    return out;
}

QString cleanNumber(QString text) {
    text = text.trimmed();
    if (text.startsWith(u"tel:", Qt::CaseInsensitive)) {
        text = text.mid(4);
        // tel:+34-955-55-01-23;ext=12 (RFC 3966): the number before its parameters.
        if (const qsizetype semicolon = text.indexOf(u';'); semicolon >= 0)
            text.truncate(semicolon);
    }
    text.removeIf(isControl);
    // Trimmed again, since a control character just removed may have stood in front of a blank.
    return text.trimmed();
}

// N: family;given;additional;prefix;suffix, written as people read it.
QString nameFromN(const Property& property, bool fileWasUtf16) {
    // Split before decoding, so a semicolon written as "=3B" inside a quoted-printable part does
    // not divide it.
    const QList<QByteArrayView> parts = split(property.value, ';', false);
    QStringList words;
    // Positions in N, in reading order: "Family;Given;;Dr.;" gives "Dr. Given Family". Missing or
    // empty parts are left out.
    for (int i : {3, 1, 2, 0, 4}) {
        if (i >= parts.size()) continue;
        const QString word = unescaped(valueText(property, parts[i], fileWasUtf16)).trimmed();
        if (!word.isEmpty()) words.append(word);
    }
    return words.join(u' ');
}

// The logical lines of a card: folded lines joined, quoted-printable soft line
// breaks joined.
QList<QByteArray> unfold(const QList<QByteArrayView>& lines) {
    // The version is looked for before any joining, because it decides whether a fold keeps its
    // blank.
    bool version21 = false;
    for (QByteArrayView line : lines) {
        if (line.size() >= 8 && equalsNoCase(line.first(8), "VERSION:")) {
            version21 = line.sliced(8).trimmed().startsWith("2.");
            break;
        }
    }
    QList<QByteArray> logical;
    for (QByteArrayView line : lines) {
        if (!logical.isEmpty()) {
            QByteArray& current = logical.back();
            // Checked before the fold rule, as a blank that starts the next line belongs to the
            // value here. The encoding must stand in the head: Base64 data may also end in "=",
            // and must not draw in the line after it.
            if (current.endsWith('=') && containsNoCase(headOf(current), "QUOTED-PRINTABLE")) {
                current.chop(1);
                current += line;
                continue;
            }
            if (!line.isEmpty() && isBlank(line.front())) {
                // "NOTE:a" followed by " b" gives "a b" in 2.1 and "ab" in later versions.
                current += version21 ? line : line.sliced(1);
                continue;
            }
        }
        // The file's own bytes until a folded line is joined on (which copies).
        logical.append(QByteArray::fromRawData(line.data(), line.size()));
    }
    // Lines that nothing was joined to still point into the file's buffer.
    return logical;
}

VCardContact readCard(const QList<QByteArrayView>& lines, bool fileWasUtf16) {
    VCardContact contact;
    QString fullName;
    QString composedName;
    for (const QByteArray& line : unfold(lines)) {
        const std::optional<Property> property = propertyOf(line);
        if (!property) continue;
        if (equalsNoCase(property->name, "FN")) {
            // The first FN that leaves any text wins; later ones are ignored. N is kept apart by
            // the same rule, so the order of the two in the card does not matter.
            if (fullName.isEmpty())
                fullName =
                    cleanName(unescaped(valueText(*property, property->value, fileWasUtf16)));
        } else if (equalsNoCase(property->name, "N")) {
            if (composedName.isEmpty())
                composedName = cleanName(nameFromN(*property, fileWasUtf16));
        } else if (equalsNoCase(property->name, "TEL")) {
            const QString number = cleanNumber(valueText(*property, property->value, fileWasUtf16));
            // Numbers left empty by the cleaning are dropped, repeated ones are kept. A card with
            // no number still becomes a contact.
            if (!number.isEmpty()) contact.numbers.append(number);
        }
    }
    contact.name = fullName.isEmpty() ? composedName : fullName;
    return contact;
}

}  // namespace

VCardFile readVCards(QByteArrayView bytes) {
    QByteArray converted;
    bool fileWasUtf16 = false;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                          : QStringConverter::Utf16BE);
        converted = QString(utf16(bytes.sliced(2))).toUtf8();
        // The view now points into converted, which therefore lives to the end of the function.
        bytes = converted;
        fileWasUtf16 = true;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        // Left in place, the mark would keep the first line from matching BEGIN:VCARD.
        bytes = bytes.sliced(3);
    }

    VCardFile file;
    // Holds the lines of the open card; empty means between cards.
    std::optional<QList<QByteArrayView>> card;
    // The next CR and LF from where a line starts, each looked for again only once
    // passed: memchr over the whole file once per kind.
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    auto next = [&](char c, qsizetype from) {
        const void* found =
            from < size ? std::memchr(data + from, c, size_t(size - from)) : nullptr;
        // The file's size stands for "none left". It is never below a line's start, so a kind that
        // has run out is not searched for again.
        return found ? qsizetype(static_cast<const char*>(found) - data) : size;
    };
    qsizetype nextCr = next('\r', 0);
    qsizetype nextLf = next('\n', 0);
    qsizetype at = 0;
    while (at < size) {
        if (nextCr < at) nextCr = next('\r', at);
        if (nextLf < at) nextLf = next('\n', at);
        // In "a\r\nb" the CR at 1 ends the first line, both bytes are stepped over and the next
        // line starts at 3. Either byte alone ends a line as well.
        const qsizetype end = std::min(nextCr, nextLf);
        const QByteArrayView line = bytes.sliced(at, end - at);
        at = end;
        if (at < size && data[at] == '\r') ++at;
        if (at < size && data[at] == '\n') ++at;

        // Inside a card, BEGIN and END count only at the line's start: a folded
        // line goes on the value before it.
        const QByteArrayView bare = trimmedRight(line);
        if (equalsNoCase(card ? bare : bare.trimmed(), "BEGIN:VCARD")) {
            // The open card never ended: it is counted, and emplace throws its lines away and
            // starts afresh. BEGIN, FN:A, BEGIN, FN:B, END gives one broken card and the contact
            // B.
            if (card) ++file.brokenCards;
            card.emplace();
        } else if (card && equalsNoCase(bare, "END:VCARD")) {
            file.contacts.append(readCard(*card, fileWasUtf16));
            card.reset();
        } else if (card) {
            // The line goes in untrimmed, because unfold needs the blank at its front and one at
            // its end may belong to a folded value.
            card->append(line);
        }
    }
    if (card) ++file.brokenCards;
    return file;
}

}  // namespace lineko::screening
