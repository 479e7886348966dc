#include <QByteArrayView>
#include <QList>
#include <QStringDecoder>
#include <array>
#include <cstring>

#include "settings/glo.h"
#include "settings/inifile.h"
#include "settings/linesettings.h"
#include "tests/fuzz/fuzzchecks.h"
#include "tests/support/settingsrecords.h"

// SimpleIni, set up as the settings file reads, is the reference for what every
// text holds: each section's keys and all their values, before and after each
// edit. The checks walk its tables in place, without copying names or values.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace lineko::fuzz {

namespace {

// SimpleIni's own case folding (SI_GenericNoCase: ASCII letters only, the same
// order of names), as a type of the check's own: the reference parser is then an
// instantiation apart from the one under test, and the fuzz build leaves it out
// of the coverage it steers by (see CMakeLists.txt). A table folds the letters.
struct ReferenceNoCase {
    static constexpr std::array<char, 256> kFolded = [] {
        std::array<char, 256> folded{};
        for (int c = 0; c < 256; ++c)
            folded[std::size_t(c)] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return folded;
    }();
    static signed char fold(char c) { return static_cast<signed char>(kFolded[uchar(c)]); }
    bool operator()(const char* a, const char* b) const {
        for (;; ++a, ++b) {
            const signed char fa = fold(*a);
            const signed char fb = fold(*b);
            if (fa != fb) return fa == 0 || (fb != 0 && fa < fb);
            if (fa == 0) return false;
        }
    }
};
using Reference = CSimpleIniTempl<char, ReferenceNoCase, SI_ConvertA<char>>;

// One text and SimpleIni's reading of it.
struct Parsed {
    explicit Parsed(QByteArray bytes) : text(std::move(bytes)) {
        ini.SetMultiKey(true);
        ini.SetMultiLine(false);
        ini.SetQuotes(false);
        ini.SetAllowKeyOnly(false);
        // Only running out of memory fails; the tables then stay empty.
        ini.LoadData(text.constData(), size_t(text.size()));
    }
    QByteArray text;
    Reference ini;
};

// Names compare as the parser compares them: ASCII letters without case.
bool sameName(const char* a, const char* b) {
    const ReferenceNoCase less;
    return !less(a, b) && !less(b, a);
}

struct Changed {
    const char* section;
    QList<const char*> keys;
    bool covers(const char* s, const char* k) const {
        if (!sameName(s, section)) return false;
        for (const char* key : keys)
            if (sameName(k, key)) return true;
        return false;
    }
};

// The values of a key in file order (SimpleIni keeps the lines of a key given
// twice in the order read); the last of them is the one that reads.
using KeyRange = std::pair<Reference::TKeyVal::const_iterator, Reference::TKeyVal::const_iterator>;

KeyRange valuesOf(const Reference& ini, const char* section, const char* key) {
    const Reference::TKeyVal* keys = ini.GetSection(section);
    static const Reference::TKeyVal kNone;
    if (!keys) return {kNone.end(), kNone.end()};
    return keys->equal_range(Reference::Entry(key));
}

bool sameValues(KeyRange a, KeyRange b) {
    for (; a.first != a.second && b.first != b.second; ++a.first, ++b.first)
        if (std::strcmp(a.first->second, b.first->second) != 0) return false;
    return a.first == a.second && b.first == b.second;
}

// The end of the run of lines of one key that starts at it.
Reference::TKeyVal::const_iterator endOfKey(const Reference::TKeyVal& keys,
                                            Reference::TKeyVal::const_iterator it) {
    const Reference::Entry::KeyOrder less;
    auto end = it;
    while (end != keys.end() && !less(it->first, end->first)) ++end;
    return end;
}

// The section's names in the parser's order of names.
Reference::TNamesDepend sortedSections(const Reference& ini) {
    Reference::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(Reference::Entry::KeyOrder());
    return sections;
}

// Nothing but the changed keys reads differently after the write: no other key
// lost, gained or changed, in any section. Both texts' sections and keys are
// walked side by side in the parser's order, so each key is looked at once.
std::string checkOthersKept(const Parsed& before, const Parsed& after, const Changed& changed) {
    static const Reference::TKeyVal kNone;
    const Reference::Entry::KeyOrder less;
    const Reference::TNamesDepend from = sortedSections(before.ini);
    const Reference::TNamesDepend to = sortedSections(after.ini);
    auto a = from.begin();
    auto b = to.begin();
    while (a != from.end() || b != to.end()) {
        const bool inBefore = a != from.end() && (b == to.end() || !less(*b, *a));
        const bool inAfter = b != to.end() && (a == from.end() || !less(*a, *b));
        const char* section = inBefore ? a->pItem : b->pItem;
        const Reference::TKeyVal& was = inBefore ? *before.ini.GetSection(a->pItem) : kNone;
        const Reference::TKeyVal& is = inAfter ? *after.ini.GetSection(b->pItem) : kNone;
        if (inBefore) ++a;
        if (inAfter) ++b;

        auto i = was.begin();
        auto j = is.begin();
        while (i != was.end() || j != is.end()) {
            const bool keyBefore = i != was.end() && (j == is.end() || !less(j->first, i->first));
            const bool keyAfter = j != is.end() && (i == was.end() || !less(i->first, j->first));
            const KeyRange mine{i, keyBefore ? endOfKey(was, i) : i};
            const KeyRange theirs{j, keyAfter ? endOfKey(is, j) : j};
            const char* key = keyBefore ? i->first.pItem : j->first.pItem;
            i = mine.second;
            j = theirs.second;
            if (changed.covers(section, key) || sameValues(mine, theirs)) continue;
            return "[" + std::string(section) + "] " + key +
                   (keyBefore ? " was lost or changed" : " came in from nowhere");
        }
    }
    return {};
}

// The value a key reads as, or nullptr when it is not there.
const char* lastValue(const Parsed& p, const char* section, const char* key) {
    KeyRange range = valuesOf(p.ini, section, key);
    const char* value = nullptr;
    for (; range.first != range.second; ++range.first) value = range.first->second;
    return value;
}

// The lowered key is ASCII; the line is searched without case and without a copy.
bool holdsName(QByteArrayView line, const char* key) {
    const qsizetype n = qsizetype(std::strlen(key));
    for (qsizetype i = 0; i + n <= line.size(); ++i)
        if (qstrnicmp(line.data() + i, key, n) == 0) return true;
    return false;
}

// Hands f the lines of a text, each with its line break; a NUL starts a new
// piece, since the parser stops there and a new section may go in right in front
// of it. f returns false to stop.
template <typename F>
bool forEachSegment(QByteArrayView bytes, F f) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0' && i > start) {
            if (!f(bytes.sliced(start, i - start))) return false;
            start = i;
        }
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) {
            if (!f(bytes.sliced(start, i + 1 - start))) return false;
            start = i + 1;
        }
    }
    return start >= bytes.size() || f(bytes.sliced(start));
}

// The same pieces without their line breaks: what must survive even where a new
// line goes in between a line and its break.
template <typename F>
bool forEachContentRun(QByteArrayView bytes, F f) {
    return forEachSegment(bytes, [&f](QByteArrayView s) {
        while (!s.isEmpty() && (s.back() == '\n' || s.back() == '\r')) s.chop(1);
        return s.isEmpty() || f(s);
    });
}

// One write of a value: the bytes differ in one place, and what went from the old
// file lies within one line (the old value, up to its line's end).
std::string checkOneLineChanged(const QByteArray& before, const QByteArray& after) {
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QByteArray gone = before.mid(prefix, before.size() - prefix - suffix);
    if (gone.contains('\n') || gone.contains('\r') || gone.contains('\0'))
        return "a write took more than one line's value out of the file (at byte " +
               std::to_string(prefix) + ")";
    return {};
}

// A removal: the new file is the old one less whole lines, each holding the key.
std::string checkWholeLinesRemoved(const QByteArray& before, const QByteArray& after,
                                   const char* key) {
    qsizetype at = 0;
    std::string failure;
    forEachSegment(before, [&](QByteArrayView line) {
        if (at + line.size() <= after.size() &&
            QByteArrayView(after).sliced(at, line.size()) == line) {
            at += line.size();
        } else if (!holdsName(line, key)) {
            failure = "a removal took out the line \"" + line.toByteArray().toStdString() + "\"";
            return false;
        }
        return true;
    });
    if (failure.empty() && at != after.size())
        failure = "a removal left bytes that were not in the file";
    return failure;
}

// Several writes: every line that holds none of the keys is still there, in order.
std::string checkOtherLinesKept(const QByteArray& before, const QByteArray& after,
                                const QList<const char*>& keys) {
    qsizetype at = 0;
    std::string failure;
    forEachContentRun(before, [&](QByteArrayView run) {
        for (const char* k : keys)
            if (holdsName(run, k)) return true;
        const qsizetype found = after.indexOf(run, at);
        if (found < 0) {
            failure = "the line \"" + run.toByteArray().toStdString() + "\" was lost or changed";
            return false;
        }
        at = found + run.size();
        return true;
    });
    return failure;
}

// A record that differs from the defaults in every field a file can hold.
GlobalSettings savedRecord() {
    return testing::lineSettings("Com3", "9600", "N", 8, "1,5", 2, "9");
}

// A value as the settings file reads it: UTF-8, or Latin-1 where it is not valid UTF-8.
QString decoded(const char* value) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(QByteArrayView(value));
    return utf8.hasError() ? QString::fromLatin1(value) : text;
}

const QList<const char*> kSeven = {"Port",    "Speed",    "Parity", "BitData",
                                   "BitStop", "TypeLine", "NoComm"};

// What the settings code reads for the seven keys is what the reference reads.
std::string checkSevenRead(const QStringList& values, const Parsed& reference) {
    for (qsizetype i = 0; i < kSeven.size(); ++i) {
        const char* value = lastValue(reference, "IDConfig", kSeven[i]);
        if (values[i] != (value ? decoded(value) : QString()))
            return std::string(kSeven[i]) + " reads as \"" + values[i].toStdString() +
                   "\", not as SimpleIni reads it";
    }
    return {};
}

// The seven values as the settings code reads them from a text.
QStringList sevenValues(const IniText& text) {
    return text.readKeys(kLineSettingsSection, lineSettingsKeys());
}

}  // namespace

std::string checkIniFile(QByteArrayView input) {
    // The input is parsed once by the code under test, and every edit below is
    // made from that one parse, as a read of the file and the write after it
    // are; the reference parses the input and each edit's result. The saved text
    // alone is parsed by the code again, to read the settings back.
    const IniText text(input.toByteArray());
    const Parsed before(text.bytes());

    // Whatever the text holds loads into the record, and the keys read as the
    // reference reads them.
    const QStringList values = sevenValues(text);
    [[maybe_unused]] const GlobalSettings loaded = lineSettingsFromValues(values);
    std::string failure = checkSevenRead(values, before);
    if (!failure.empty()) return "read: " + failure;

    // A placement value, as the INI manager writes it.
    IniEdit edit = text.apply(u"Terminal", {{QStringLiteral("XPos"), QStringLiteral("-20")}});
    if (!edit.allMade) return "a write failed";
    {
        const Parsed after(std::move(edit.text));
        const char* xpos = lastValue(after, "Terminal", "XPos");
        if (!xpos || std::strcmp(xpos, "-20") != 0) return "the written XPos does not read back";
        failure = checkOneLineChanged(before.text, after.text);
        if (failure.empty()) failure = checkOthersKept(before, after, {"Terminal", {"XPos"}});
        if (!failure.empty()) return "write: " + failure;
    }

    // A placement key removed, as after a close while maximised.
    edit = text.apply(u"Terminal", {{QStringLiteral("Width"), std::nullopt}});
    if (!edit.allMade) return "a removal failed";
    {
        const Parsed after(std::move(edit.text));
        if (lastValue(after, "Terminal", "Width")) return "the removed Width still reads";
        failure = checkWholeLinesRemoved(before.text, after.text, "Width");
        if (failure.empty()) failure = checkOthersKept(before, after, {"Terminal", {"Width"}});
        if (!failure.empty()) return "remove: " + failure;
    }

    // The seven line settings, and they read back as saved: each key's last line
    // holds the record's text, and the settings code reads this very text as the
    // reference does, so it loads the record.
    const QList<IniChange> saved = lineSettingsChanges(savedRecord());
    // Those texts load as the record: the same for every input, so checked once.
    static const bool savedTextsLoad =
        lineSettingsFromIni(applyIniChanges({}, kLineSettingsSection, saved).text) == savedRecord();
    if (!savedTextsLoad) return "the saved settings do not load back";
    edit = text.apply(kLineSettingsSection, saved);
    if (!edit.allMade) return "the settings could not be saved";
    const IniText savedText(std::move(edit.text));
    const Parsed after(savedText.bytes());
    const QStringList savedValues = sevenValues(savedText);
    failure = checkSevenRead(savedValues, after);
    if (!failure.empty()) return "save, read back: " + failure;
    if (lineSettingsFromValues(savedValues) != savedRecord())
        return "the saved settings do not load back";
    for (const IniChange& change : saved) {
        const char* value = lastValue(after, "IDConfig", change.key.toLatin1().constData());
        // The record's texts are blank-padded; the parser drops blanks at the ends.
        if (!value || change.value->trimmed() != QString::fromUtf8(value))
            return "the saved " + change.key.toStdString() + " does not read back";
    }
    failure = checkOtherLinesKept(before.text, after.text, kSeven);
    if (failure.empty()) failure = checkOthersKept(before, after, {"IDConfig", kSeven});
    if (!failure.empty()) return "save: " + failure;
    return {};
}

}  // namespace lineko::fuzz
