#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <functional>

#include "settings/configuracion.h"
#include "tests/fuzz/fuzzchecks.h"
#include "settings/glo.h"
#include "settings/inifile.h"

// SimpleIni only lists the sections and keys a file holds, so that every one of
// them can be read through IniFile before and after each write.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace lineko::fuzz {

namespace {

// No value can hold a line break, so no file gives this.
const QString kAbsent = QStringLiteral("\n<absent>");

using Names = QMap<QByteArray, QList<QByteArray>>;  // section -> keys

void listNames(const QByteArray& bytes, Names& names) {
    CSimpleIniA ini;
    ini.SetMultiKey(true);
    ini.SetMultiLine(false);
    ini.SetQuotes(false);
    ini.SetAllowKeyOnly(false);
    if (ini.LoadData(bytes.constData(), size_t(bytes.size())) < 0) return;
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& s : sections) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(s.pItem, keys);
        QList<QByteArray>& list = names[QByteArray(s.pItem)];
        for (const auto& k : keys) list << QByteArray(k.pItem);
    }
}

bool sameAsciiName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool containsAscii(const QByteArray& haystack, const QByteArray& needle) {
    return haystack.toLower().contains(needle.toLower());
}

// Every value the file holds, as IniFile reads it.
using Values = QMap<QPair<QByteArray, QByteArray>, QString>;

// A name IniFile can be asked for: one that comes back from UTF-16 as it was
// (fromUtf8 drops a leading byte-order mark, and bad UTF-8).
bool askable(const QByteArray& name) { return QString::fromUtf8(name).toUtf8() == name; }

Values readAll(const IniFile& ini, const Names& names) {
    Values out;
    for (auto s = names.begin(); s != names.end(); ++s) {
        if (!askable(s.key())) continue;
        QList<QByteArray> asked;
        QStringList keys;
        for (const QByteArray& k : s.value()) {
            if (!askable(k)) continue;
            asked << k;
            keys << QString::fromUtf8(k);
        }
        const QStringList values = ini.readKeys(QString::fromUtf8(s.key()), keys, kAbsent);
        for (qsizetype i = 0; i < keys.size(); ++i) out[{s.key(), asked[i]}] = values[i];
    }
    return out;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

struct Changed {
    QByteArray section;
    QList<QByteArray> keys;
    bool covers(const QByteArray& s, const QByteArray& k) const {
        if (!sameAsciiName(s, section)) return false;
        for (const QByteArray& key : keys)
            if (sameAsciiName(k, key)) return true;
        return false;
    }
};

// Nothing but the changed keys reads differently after the write: no other key
// lost, gained or changed, in any section.
std::string checkOthersKept(const IniFile& ini, const QByteArray& before, const QByteArray& after,
                            const Changed& changed) {
    Names names;
    listNames(before, names);
    listNames(after, names);
    // IniFile reads the values before the write from a copy of the old bytes.
    const QString oldPath = ini.path() + QStringLiteral(".before");
    {
        QFile f(oldPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return "cannot write the copy";
        f.write(before);
    }
    const Values old = readAll(IniFile(oldPath), names);
    QFile::remove(oldPath);
    const Values now = readAll(ini, names);
    for (auto it = old.begin(); it != old.end(); ++it) {
        if (changed.covers(it.key().first, it.key().second)) continue;
        if (now.value(it.key()) != it.value())
            return "[" + it.key().first.toStdString() + "] " + it.key().second.toStdString() +
                   " read \"" + it.value().toStdString() + "\" before and \"" +
                   now.value(it.key()).toStdString() + "\" after";
    }
    return {};
}

// The lines of a file, each with its line break; a NUL starts a new piece, since
// the parser stops there and a new section may go in right in front of it.
QList<QByteArray> lineSegments(const QByteArray& bytes) {
    QList<QByteArray> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0' && i > start) {
            out << bytes.mid(start, i - start);
            start = i;
        }
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) {
            out << bytes.mid(start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < bytes.size()) out << bytes.mid(start);
    return out;
}

// The same pieces without their line breaks: what must survive even where a new
// line goes in between a line and its break.
QList<QByteArray> contentRuns(const QByteArray& bytes) {
    QList<QByteArray> out;
    for (QByteArray s : lineSegments(bytes)) {
        while (!s.isEmpty() && (s.back() == '\n' || s.back() == '\r')) s.chop(1);
        if (!s.isEmpty()) out << s;
    }
    return out;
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
                                   const QByteArray& key) {
    qsizetype at = 0;
    for (const QByteArray& line : lineSegments(before)) {
        if (after.mid(at, line.size()) == line) {
            at += line.size();
        } else if (!containsAscii(line, key)) {
            return "a removal took out the line \"" + line.toStdString() + "\"";
        }
    }
    if (at != after.size()) return "a removal left bytes that were not in the file";
    return {};
}

// Several writes: every line that holds none of the keys is still there, in order.
std::string checkOtherLinesKept(const QByteArray& before, const QByteArray& after,
                                const QList<QByteArray>& keys) {
    qsizetype at = 0;
    for (const QByteArray& run : contentRuns(before)) {
        bool holdsKey = false;
        for (const QByteArray& k : keys) holdsKey = holdsKey || containsAscii(run, k);
        if (holdsKey) continue;
        const qsizetype found = after.indexOf(run, at);
        if (found < 0) return "the line \"" + run.toStdString() + "\" was lost or changed";
        at = found + run.size();
    }
    return {};
}

GlobalSettings typicalRecord() {
    GlobalSettings glo;
    glo.PUERTOMODEM = "Com3";
    glo.VELOCIDADMODEM = "9600";
    glo.PARIDADMODEM = "N";
    glo.BITDATOSMODEM = 8;
    glo.BITPARADAMODEM = "1,5";
    glo.TIPOMARCADO = 2;
    glo.NOCOMMUTADOR = "9";
    return glo;
}

bool sameRecord(const GlobalSettings& a, const GlobalSettings& b) {
    return a.PUERTOMODEM.text() == b.PUERTOMODEM.text() &&
           a.VELOCIDADMODEM.text() == b.VELOCIDADMODEM.text() &&
           a.PARIDADMODEM.text() == b.PARIDADMODEM.text() && a.BITDATOSMODEM == b.BITDATOSMODEM &&
           a.BITPARADAMODEM.text() == b.BITPARADAMODEM.text() && a.TIPOMARCADO == b.TIPOMARCADO &&
           a.NOCOMMUTADOR.text() == b.NOCOMMUTADOR.text();
}

}  // namespace

std::string checkIniFile(QByteArrayView input, const QString& folder) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kSettingsFileName));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return "cannot write the input";
        f.write(input.data(), input.size());
    }
    const IniFile ini(path);

    // Whatever the file holds loads into the record.
    GlobalSettings loaded;
    LeerConfiguracion(ini, loaded);

    // A placement value, as the INI manager writes it.
    QByteArray before = readFile(path);
    if (!ini.write(u"Terminal", u"XPos", QStringLiteral("-20"))) return "a write failed";
    QByteArray after = readFile(path);
    if (ini.read(u"Terminal", u"XPos") != u"-20") return "the written XPos does not read back";
    std::string failure = checkOneLineChanged(before, after);
    if (failure.empty()) failure = checkOthersKept(ini, before, after, {"Terminal", {"XPos"}});
    if (!failure.empty()) return "write: " + failure;

    // A placement key removed, as after a close while maximised.
    before = after;
    if (!ini.remove(u"Terminal", u"Width")) return "a removal failed";
    after = readFile(path);
    if (ini.read(u"Terminal", u"Width", kAbsent) != kAbsent) return "the removed Width still reads";
    failure = checkWholeLinesRemoved(before, after, "Width");
    if (failure.empty()) failure = checkOthersKept(ini, before, after, {"Terminal", {"Width"}});
    if (!failure.empty()) return "remove: " + failure;

    // The seven line settings, and they load back as saved.
    before = after;
    const QList<QByteArray> seven = {"Port",    "Speed",    "Parity", "BitData",
                                     "BitStop", "TypeLine", "NoComm"};
    GrabarConfiguracion(ini, typicalRecord());
    after = readFile(path);
    GlobalSettings reloaded;
    LeerConfiguracion(ini, reloaded);
    if (!sameRecord(reloaded, typicalRecord())) return "the saved settings do not load back";
    failure = checkOtherLinesKept(before, after, seven);
    if (failure.empty()) failure = checkOthersKept(ini, before, after, {"IDConfig", seven});
    if (!failure.empty()) return "save: " + failure;
    return {};
}

}  // namespace lineko::fuzz
