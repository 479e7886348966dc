#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include "settings/inifile.h"

namespace lineko {

// A position or size that was not taken.
inline constexpr qint32 kNotTaken = qint32(0x80000000);

// What the placement code needs of a window; the window layer implements it
// over a real window, the tests over a plain record.
class PlacementWindow {
public:
    virtual ~PlacementWindow() = default;
    virtual bool isMaximized() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isResizable() const = 0;
    virtual qint32 x() const = 0;
    virtual qint32 y() const = 0;
    virtual qint32 width() const = 0;
    virtual qint32 height() const = 0;
    // kNotTaken for x or y means no stored position: the window stays where its
    // definition puts it on that axis.
    virtual void setX(qint32 x) = 0;
    virtual void setY(qint32 y) = 0;
    virtual void setWidth(qint32 width) = 0;
    virtual void setHeight(qint32 height) = 0;
    virtual void setMaximized(bool on) = 0;
    virtual void setMinimized(bool on) = 0;
};

// One record of the list of stored sections kept under "__Dont_Touch_Me__".
struct StoredSection {
    QString first;
    QString second;
    QString third;
};

// Keeps the window placements and its own list of stored sections in the
// settings file. The program has one thread, so the manager takes no lock.
//
// Each write is spliced into the file as it is on disk at that moment and
// replaces it atomically, so whatever else the file holds (a hand edit of
// "Ports" made while the program runs) stays. What the manager keeps is in the
// file as soon as it changes, not only at the end: a program killed, or ended
// with its display, loses none of it.
class IniManager {
public:
    // A count in the file above this is not believed; only this many records are read.
    static constexpr int kMaxStoredSections = 1000;

    // Loads the list of stored sections from the file, and writes it back at once
    // where the file does not hold it as shutdown() writes it. A bare name lies in
    // the current directory.
    void setup(const QString& fileName);
    // Applies the placement stored under the procedure's name to an opened window.
    // Does nothing before setup() or after shutdown().
    void fetchPlacement(QStringView procedure, PlacementWindow& window) const;
    // Stores the window's placement under the procedure's name.
    // Does nothing before setup() or after shutdown().
    void updatePlacement(QStringView procedure, const PlacementWindow& window) const;
    // Writes the list back and releases it; the manager is then no longer set up.
    void shutdown();

    const QList<StoredSection>& storedSections() const { return sections_; }
    bool isSetUp() const { return !fileName_.isEmpty(); }

private:
    void writeBookkeeping() const;

    QString fileName_;
    QList<StoredSection> sections_;
};

// The program's one INI manager; lives for the whole process.
IniManager& iniManager();

}  // namespace lineko
