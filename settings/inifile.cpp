#include "settings/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Plain bytes in and out (no conversion library), ASCII case folding for names.
// Debian's header keeps the template bodies behind SI_IMPLEMENTATION; upstream
// ignores the macro.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace lineko {

namespace {

// SimpleIni's case folding (SI_GenericNoCase: ASCII letters only, the same order
// of names) with a table in place of its two range tests a character: the map
// lookups compare names all the time, and in the fuzz build every test is traced.
struct AsciiNoCase {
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
            // A name that ends first is the smaller, whatever the other goes on with.
            if (fa != fb) return fa == 0 || (fb != 0 && fa < fb);
            if (fa == 0) return false;
        }
    }
};

using Ini = CSimpleIniTempl<char, AsciiNoCase, SI_ConvertA<char>>;

}  // namespace

// SimpleIni parses; it never writes. Its own Save rebuilds the whole file from
// what it understood: lines it could not parse, comments at the end of the file,
// the earlier lines of a key given twice and everything after a NUL byte would
// be lost, and every "key=value" would become "key = value". So a write splices
// the file's own bytes at the places the parse found.

namespace {

// Anything larger is not a settings file; we neither parse it nor write over it.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype kUtf8BomSize = 3;

// SimpleIni hands out pointers into its own copy of the data but not where that
// copy starts. Putting this section and key in front of the file's bytes gives a
// pointer at a known place in the copy, so every key and value can be found in
// the file. No name the settings file may be asked for holds a control character.
constexpr char kOrigin[] = "[\x01]\n\x01=\n";
constexpr qsizetype kOriginSize = sizeof(kOrigin) - 1;
constexpr qsizetype kOriginKeyAt = 4;
constexpr char kOriginName[] = "\x01";

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

enum class FileState { Missing, Loaded, Unusable };

struct FileBytes {
    FileState state = FileState::Missing;
    QByteArray bytes;
};

// Unusable: a directory or other non-regular file, one we may not read, or one
// too large. Such a file reads as empty and is never written over, so nothing a
// user put there is lost; writes to it fail.
FileBytes loadFile(const QString& path) {
    FileBytes out;
    const QFileInfo info(path);
    if (!info.exists()) return out;
    out.state = FileState::Unusable;
    if (!info.isFile()) return out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize) return out;
    // read(n) reserves all n bytes at once, so ask for what the file holds; only a
    // file that holds more than it said is read on, up to the limit.
    QByteArray bytes = file.read(file.size() + 1);
    if (bytes.size() > file.size()) bytes += file.read(kMaxFileSize + 1 - bytes.size());
    if (bytes.size() > kMaxFileSize || file.error() != QFileDevice::NoError) return out;
    out.state = FileState::Loaded;
    out.bytes = std::move(bytes);
    return out;
}

bool saveFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // commit() misses a write that fails only when the buffer is flushed
    // (QTBUG-75077): on a full disk it would put an empty file in place of the old.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString decodeValue(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (utf8.hasError()) return QString::fromLatin1(bytes);
    return text;
}

// Names the parser would read back as something else are refused.
bool validSection(const QByteArray& name) {
    if (name.isEmpty() || name.front() == ' ' || name.back() == ' ') return false;
    for (char c : name)
        if (uchar(c) < 0x20 || c == ']') return false;
    return true;
}

bool validKey(const QByteArray& name) {
    if (name.isEmpty() || name.front() == ' ' || name.back() == ' ') return false;
    if (name.front() == ';' || name.front() == '#' || name.front() == '[') return false;
    for (char c : name)
        if (uchar(c) < 0x20 || c == '=') return false;
    return true;
}

bool validValue(const QByteArray& value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

// The file's bytes as SimpleIni parses them, with the place in the file of each
// key and value.
class IniText::Parsed {
public:
    struct Occurrence {
        qsizetype keyPos;
        qsizetype valuePos;
    };

    explicit Parsed(const QByteArray& bytes) {
        // A key given twice must stay two entries, so that a removal can find both;
        // reads take the last, as SimpleIni itself does.
        ini_.SetMultiKey(true);
        ini_.SetMultiLine(false);
        ini_.SetQuotes(false);
        ini_.SetAllowKeyOnly(false);

        // SimpleIni only honours a byte-order mark at the start of its data.
        bomSize_ = bytes.startsWith(kUtf8Bom) ? kUtf8BomSize : 0;
        data_.reserve(kOriginSize + bytes.size() - bomSize_);
        data_.append(kOrigin, kOriginSize);
        data_.append(bytes.constData() + bomSize_, bytes.size() - bomSize_);
        try {
            if (ini_.LoadData(data_.constData(), size_t(data_.size())) < 0) return;
        } catch (const std::bad_alloc&) {
            return;
        }

        // The first of the origin keys is ours; the file's own come after it.
        const Ini::TKeyVal* keys = ini_.GetSection(kOriginName);
        if (!keys) return;
        const auto range = keys->equal_range(Ini::Entry(kOriginName));
        for (auto it = range.first; it != range.second; ++it) {
            if (!origin_ || it->first.pItem - kOriginKeyAt < origin_)
                origin_ = it->first.pItem - kOriginKeyAt;
        }
        ok_ = origin_ != nullptr;
    }

    bool ok() const { return ok_; }

    // The value a key reads as: that of its last line in the section, or nullptr.
    const char* lastValue(const Ini::TKeyVal* keys, const QByteArray& key) const {
        if (!keys) return nullptr;
        const char* value = nullptr;
        qsizetype last = -1;
        const auto range = keys->equal_range(Ini::Entry(key.constData()));
        for (auto it = range.first; it != range.second; ++it) {
            const qsizetype keyPos = filePos(it->first.pItem);
            if (keyPos > last && filePos(it->second) >= 0) {
                last = keyPos;
                value = it->second;
            }
        }
        return value;
    }

    const Ini::TKeyVal* section(const QByteArray& name) const {
        return ini_.GetSection(name.constData());
    }

    // Every "key=value" line of the section (all its headers together), in file order.
    std::vector<Occurrence> occurrences(const QByteArray& section, const QByteArray& key) const {
        std::vector<Occurrence> out;
        const Ini::TKeyVal* keys = ini_.GetSection(section.constData());
        if (!keys) return out;
        const auto range = keys->equal_range(Ini::Entry(key.constData()));
        for (auto it = range.first; it != range.second; ++it) {
            const qsizetype keyPos = filePos(it->first.pItem);
            const qsizetype valuePos = filePos(it->second);
            if (keyPos < 0 || valuePos < 0) continue;
            out.push_back({keyPos, valuePos});
        }
        std::sort(out.begin(), out.end(),
                  [](const Occurrence& a, const Occurrence& b) { return a.keyPos < b.keyPos; });
        return out;
    }

    // Where a new key of an existing section goes: the section's last key line
    // that is not being removed, or its first header when no such line is left.
    // -1 if there is no such section.
    qsizetype anchorInSection(const QByteArray& section,
                              const std::vector<qsizetype>& removedKeys) const {
        const Ini::TKeyVal* keys = ini_.GetSection(section.constData());
        if (!keys) return -1;
        qsizetype anchor = -1;
        for (const auto& kv : *keys) {
            const qsizetype pos = filePos(kv.first.pItem);
            if (std::find(removedKeys.begin(), removedKeys.end(), pos) == removedKeys.end())
                anchor = std::max(anchor, pos);
        }
        if (anchor >= 0) return anchor;
        Ini::TNamesDepend sections;
        ini_.GetAllSections(sections);
        const AsciiNoCase less;
        for (const auto& s : sections) {
            if (!less(s.pItem, section.constData()) && !less(section.constData(), s.pItem))
                return filePos(s.pItem);
        }
        return -1;
    }

private:
    // The place in the file of a pointer into SimpleIni's copy, or -1.
    qsizetype filePos(const char* p) const {
        if (!p || !origin_) return -1;
        const std::ptrdiff_t index = p - origin_;
        if (index < kOriginSize || index > data_.size()) return -1;
        return qsizetype(index) - kOriginSize + bomSize_;
    }

    Ini ini_;
    QByteArray data_;
    qsizetype bomSize_ = 0;
    const char* origin_ = nullptr;
    bool ok_ = false;
};

namespace {

using ParsedIni = IniText::Parsed;

// Where the line holding pos ends: at its line break, at a NUL or at the end.
qsizetype lineEnd(const QByteArray& bytes, qsizetype pos) {
    while (pos < bytes.size() && !isLineEnd(bytes[pos]) && bytes[pos] != '\0') ++pos;
    return pos;
}

qsizetype lineStart(const QByteArray& bytes, qsizetype pos, qsizetype floor) {
    while (pos > floor && !isLineEnd(bytes[pos - 1])) --pos;
    return pos;
}

// Whether the parser, reaching pos, is still inside a "[" that begins a line:
// behind "[" it skips blanks and line ends before it reads the section name, so
// a header that follows would become the rest of that name.
bool insideOpenBracket(const QByteArray& bytes, qsizetype pos, qsizetype floor) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || isLineEnd(c); };
    while (pos > floor && isSpace(bytes[pos - 1])) --pos;
    if (pos == floor || bytes[pos - 1] != '[') return false;
    --pos;
    while (pos > floor && (bytes[pos - 1] == ' ' || bytes[pos - 1] == '\t')) --pos;
    return pos == floor || isLineEnd(bytes[pos - 1]);
}

qsizetype lineBreakSize(const QByteArray& bytes, qsizetype pos) {
    if (pos >= bytes.size()) return 0;
    if (bytes[pos] == '\r') return pos + 1 < bytes.size() && bytes[pos + 1] == '\n' ? 2 : 1;
    return bytes[pos] == '\n' ? 1 : 0;
}

// New lines follow the file's own line breaks.
QByteArray lineBreakOf(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
        if (bytes[i] == '\n') return "\n";
        if (bytes[i] == '\r') return i + 1 < bytes.size() && bytes[i + 1] == '\n' ? "\r\n" : "\r";
    }
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

qsizetype bomSizeOf(const QByteArray& bytes) {
    return bytes.startsWith(kUtf8Bom) ? kUtf8BomSize : 0;
}

struct KeyChange {
    QByteArray key;
    std::optional<QByteArray> value;  // nullopt: remove
};

bool sameName(const QByteArray& a, const QByteArray& b) {
    const AsciiNoCase less;
    return !less(a.constData(), b.constData()) && !less(b.constData(), a.constData());
}

// One edit of the original bytes; all positions refer to the file before any edit.
struct Splice {
    qsizetype pos;
    qsizetype length;
    QByteArray text;
    bool newLines = false;
};

// Makes all changes to one section from one parse of the file, by splicing its
// bytes: a value is replaced up to the end of its line (so that old trailing
// blanks do not pile up), a removed key loses every line it has (or an earlier
// one would read back), new keys go after the section's last remaining key line,
// or after its header, and a new section goes where the parser stops (the end,
// or a NUL byte), so that it reads back even from a file with binary junk in it.
// The keys must all differ.
// ini is the parse of bytes.
bool editSection(QByteArray& bytes, const ParsedIni& ini, const QByteArray& section,
                 const std::vector<KeyChange>& changes) {
    if (!ini.ok()) return false;
    const QByteArray br = lineBreakOf(bytes);
    const qsizetype bom = bomSizeOf(bytes);

    std::vector<Splice> splices;
    std::vector<qsizetype> removedLines;
    QByteArray newLines;
    for (const KeyChange& change : changes) {
        const auto found = ini.occurrences(section, change.key);
        if (change.value && !found.empty()) {
            const qsizetype pos = found.back().valuePos;
            splices.push_back({pos, lineEnd(bytes, pos) - pos, *change.value});
        } else if (change.value) {
            newLines += br + change.key + '=' + *change.value;
        } else {
            for (const auto& line : found) {
                const qsizetype start = lineStart(bytes, line.keyPos, bom);
                const qsizetype end = lineEnd(bytes, line.keyPos);
                splices.push_back({start, end + lineBreakSize(bytes, end) - start, {}});
                removedLines.push_back(line.keyPos);
            }
        }
    }

    if (!newLines.isEmpty()) {
        const qsizetype anchor = ini.anchorInSection(section, removedLines);
        if (anchor >= 0) {
            splices.push_back({lineEnd(bytes, anchor), 0, newLines, true});
        } else {
            qsizetype at = bytes.indexOf('\0', bom);
            if (at < 0) at = bytes.size();
            QByteArray text;
            if (at > bom && !isLineEnd(bytes[at - 1])) text += br;
            // An empty comment line ends a dangling "[" before the new header.
            if (insideOpenBracket(bytes, at, bom)) text += ';' + br;
            text += '[' + section + ']' + newLines + br;
            splices.push_back({at, 0, text, true});
        }
    }

    // From the end backwards, so that every position still holds. The new lines
    // may start where a value being replaced on the anchor line ends: they go in
    // first so that they end up behind the value.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        if (a.pos != b.pos) return a.pos > b.pos;
        return a.newLines && !b.newLines;
    });
    for (const Splice& s : splices) bytes.replace(s.pos, s.length, s.text);
    return true;
}

}  // namespace

IniText::IniText(QByteArray text)
    : text_(std::move(text)), parsed_(std::make_unique<const Parsed>(text_)) {}

IniText::~IniText() = default;

QStringList IniText::readKeys(QStringView section, const QStringList& keys,
                              const QString& defaultValue) const {
    QStringList values(keys.size(), defaultValue);
    const QByteArray s = section.toUtf8();
    if (!validSection(s) || !parsed_->ok()) return values;
    const Ini::TKeyVal* inSection = parsed_->section(s);
    if (!inSection) return values;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QByteArray k = keys[i].toUtf8();
        if (!validKey(k)) continue;
        if (const char* value = parsed_->lastValue(inSection, k)) values[i] = decodeValue(value);
    }
    return values;
}

IniEdit IniText::apply(QStringView section, const QList<IniChange>& changes) const {
    IniEdit edit{text_, true};
    const QByteArray s = section.toUtf8();
    if (!validSection(s)) {
        edit.allMade = false;
        return edit;
    }

    std::vector<KeyChange> valid;
    bool repeated = false;
    for (const IniChange& change : changes) {
        KeyChange c{change.key.toUtf8(), std::nullopt};
        if (change.value) c.value = change.value->toUtf8();
        if (!validKey(c.key) || (c.value && !validValue(*c.value))) {
            edit.allMade = false;
            continue;
        }
        for (const KeyChange& earlier : valid) repeated = repeated || sameName(earlier.key, c.key);
        valid.push_back(std::move(c));
    }

    if (!repeated) {
        edit.allMade = editSection(edit.text, *parsed_, s, valid) && edit.allMade;
    } else {
        // A key changed twice: one change after the other, each on the result of the
        // last, which is parsed anew.
        for (std::size_t i = 0; i < valid.size(); ++i) {
            const bool made = i == 0 ? editSection(edit.text, *parsed_, s, {valid[i]})
                                     : editSection(edit.text, ParsedIni(edit.text), s, {valid[i]});
            edit.allMade = made && edit.allMade;
        }
    }
    return edit;
}

QStringList readIniKeys(const QByteArray& text, QStringView section, const QStringList& keys,
                        const QString& defaultValue) {
    return IniText(text).readKeys(section, keys, defaultValue);
}

QString readIniValue(const QByteArray& text, QStringView section, QStringView key,
                     const QString& defaultValue) {
    return readIniKeys(text, section, {key.toString()}, defaultValue).front();
}

IniEdit applyIniChanges(const QByteArray& text, QStringView section,
                        const QList<IniChange>& changes) {
    return IniText(text).apply(section, changes);
}

IniFile::IniFile(QString path) : path_(std::move(path)) {}

QString IniFile::read(QStringView section, QStringView key, const QString& defaultValue) const {
    return readKeys(section, {key.toString()}, defaultValue).front();
}

QStringList IniFile::readKeys(QStringView section, const QStringList& keys,
                              const QString& defaultValue) const {
    const FileBytes file = loadFile(path_);
    if (file.state != FileState::Loaded) return QStringList(keys.size(), defaultValue);
    return readIniKeys(file.bytes, section, keys, defaultValue);
}

bool IniFile::write(QStringView section, QStringView key, const QString& value) const {
    return apply(section, {IniChange{key.toString(), value}});
}

bool IniFile::remove(QStringView section, QStringView key) const {
    return apply(section, {IniChange{key.toString(), std::nullopt}});
}

bool IniFile::apply(QStringView section, const QList<IniChange>& changes) const {
    const FileBytes file = loadFile(path_);
    if (file.state == FileState::Unusable) return false;
    const IniEdit edit = applyIniChanges(file.bytes, section, changes);
    // Nothing changed (a removal from a missing file, the same value again): the
    // file stays as it is, and is not created.
    if (edit.text == file.bytes) return edit.allMade;
    return saveFile(path_, edit.text) && edit.allMade;
}

}  // namespace lineko
