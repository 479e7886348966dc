#include "settings/inimanager.h"

#include <limits>

#include "core/numbers.h"

namespace lineko {

namespace {

constexpr char16_t kBookkeeping[] = u"__Dont_Touch_Me__";
constexpr char16_t kCountKey[] = u"Sectors";
constexpr char16_t kUnknown[] = u"---Unknown---";

QString recordKey(int n) { return QStringLiteral("Sectors_%1").arg(n); }

QString yesNo(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

// A position or size: kNotTaken when the key is absent, and also when the number
// does not fit, so that a garbled value cannot throw the window far off screen.
qint32 readPosition(const IniFile& file, QStringView section, QStringView key) {
    const qint64 value = textToNumber(file.read(section, key, QString::number(kNotTaken)));
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return kNotTaken;
    return qint32(value);
}

std::optional<QString> positionValue(qint32 value) {
    if (value == kNotTaken) return std::nullopt;
    return QString::number(value);
}

// Up to three texts; the third keeps any further commas so that nothing is lost
// when the record is written back.
StoredSection splitRecord(const QString& value) {
    StoredSection record;
    const qsizetype first = value.indexOf(QLatin1Char(','));
    if (first < 0) {
        record.first = value;
        return record;
    }
    record.first = value.left(first);
    const qsizetype second = value.indexOf(QLatin1Char(','), first + 1);
    if (second < 0) {
        record.second = value.mid(first + 1);
        return record;
    }
    record.second = value.mid(first + 1, second - first - 1);
    record.third = value.mid(second + 1);
    return record;
}

}  // namespace

void IniManager::setup(const QString& fileName) {
    fileName_ = fileName;
    sections_.clear();
    const IniFile file(fileName_);

    // The count is not checked by anyone else; a garbled file must not make us
    // read (and later write back) millions of records.
    const qint64 count = qBound(qint64(0), textToNumber(file.read(kBookkeeping, kCountKey)),
                                qint64(kMaxStoredSections));
    QStringList keys;
    for (int n = 1; n <= count; ++n) keys.append(recordKey(n));
    const QString unknown = QString::fromUtf16(kUnknown);
    const QString absent = unknown + QLatin1Char(',') + unknown + QLatin1Char(',') + unknown;
    for (const QString& value : file.readKeys(kBookkeeping, keys, absent))
        sections_.append(splitRecord(value));
    // Written at once where the file does not hold it as the end would write it
    // (a first run, a record missing): an end that never comes loses nothing.
    writeBookkeeping();
}

void IniManager::writeBookkeeping() const {
    QList<IniChange> changes;
    changes.append({QString::fromUtf16(kCountKey), QString::number(sections_.size())});
    for (int n = 1; n <= sections_.size(); ++n) {
        const StoredSection& record = sections_[n - 1];
        changes.append({recordKey(n), record.first + QLatin1Char(',') + record.second +
                                          QLatin1Char(',') + record.third});
    }
    // The section as it stands already is not written again.
    IniFile(fileName_).apply(kBookkeeping, changes);
}

void IniManager::fetchPlacement(QStringView procedure, PlacementWindow& window) const {
    if (fileName_.isEmpty()) return;
    const IniFile file(fileName_);

    const QString maximize = file.read(procedure, u"Maximize");
    bool storedMaximized = false;
    if (maximize == QLatin1String("Yes"))
        storedMaximized = true;
    else if (maximize != QLatin1String("No"))
        return;

    // "Yes" reads as 0 here, so a window closed minimised opens in its normal state.
    const bool minimized =
        quint8(textToNumber(file.read(procedure, u"Minimize", QStringLiteral("0"))) & 0xFF) != 0;
    const qint32 x = readPosition(file, procedure, u"XPos");
    const qint32 y = readPosition(file, procedure, u"YPos");
    const qint32 width = readPosition(file, procedure, u"Width");
    const qint32 height = readPosition(file, procedure, u"Height");

    const bool wasMaximized = window.isMaximized();
    if (!storedMaximized && wasMaximized) window.setMaximized(false);
    window.setX(x);
    window.setY(y);
    if (window.isResizable()) {
        if (width != kNotTaken) window.setWidth(width);
        if (height != kNotTaken) window.setHeight(height);
    }
    if (storedMaximized && !wasMaximized) window.setMaximized(true);
    window.setMinimized(minimized);
}

void IniManager::updatePlacement(QStringView procedure, const PlacementWindow& window) const {
    if (fileName_.isEmpty()) return;

    const bool maximized = window.isMaximized();
    const bool minimized = window.isMinimized();
    qint32 x = kNotTaken, y = kNotTaken, width = kNotTaken, height = kNotTaken;
    if (!maximized && !minimized) {
        x = window.x();
        y = window.y();
        if (window.isResizable()) {
            width = window.width();
            height = window.height();
        }
    }
    IniFile(fileName_).apply(procedure, {
                                            {QStringLiteral("Maximize"), yesNo(maximized)},
                                            {QStringLiteral("Minimize"), yesNo(minimized)},
                                            {QStringLiteral("XPos"), positionValue(x)},
                                            {QStringLiteral("YPos"), positionValue(y)},
                                            {QStringLiteral("Width"), positionValue(width)},
                                            {QStringLiteral("Height"), positionValue(height)},
                                        });
}

void IniManager::shutdown() {
    if (fileName_.isEmpty()) return;
    writeBookkeeping();
    sections_.clear();
    fileName_.clear();
}

IniManager& iniManager() {
    static IniManager manager;
    return manager;
}

}  // namespace lineko
