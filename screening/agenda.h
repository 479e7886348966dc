#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

#include "screening/numberrules.h"

namespace lineko::screening {

// What to do with the calls of an entry's number.
enum class EntryAction { Allow, Block };

// "Permitir" and "Bloquear", as the address book shows and stores them.
QString actionText(EntryAction action);
// The action a stored text stands for (blanks around and letter case aside);
// nullopt for any other text.
std::optional<EntryAction> actionFromText(QStringView text);

struct AgendaEntry {
    QString number;  // as the user wrote it; ending in "*" for a pattern
    QString name;
    EntryAction action = EntryAction::Allow;

    friend bool operator==(const AgendaEntry& a, const AgendaEntry& b) {
        return a.number == b.number && a.name == b.name && a.action == b.action;
    }
};

// The address book in memory, with its numbers in the compared form of one
// region (NumberRules).
//
// A call's number finds, in this order:
//  1. an exact entry with the same key (the first one in the book, when several
//     share it: a change of region can make two entries meet);
//  2. else the pattern with the longest prefix that the key begins with (the
//     first one in the book among equal prefixes).
// So an exact entry always wins over a pattern, whatever their actions: a
// "Permitir" entry for one number lets it through a "Bloquear" pattern over its
// range ("900*" blocked, the bank's 900 number allowed), and a "Bloquear" entry
// blocks one number of an allowed range. The most specific rule the user wrote
// decides, as with the longest prefix, which is the same thing for a full
// number: an exact entry is the longest prefix there is.
class Agenda {
public:
    explicit Agenda(const QString& region = kFallbackRegion);
    Agenda(const QString& region, const QList<AgendaEntry>& entries);

    const NumberRules& rules() const { return rules_; }
    const QList<AgendaEntry>& entries() const { return entries_; }
    qsizetype size() const { return entries_.size(); }

    // Adds an entry at the end and returns its index, or -1 when its number is
    // no number (NumberRules::key is empty, or the pattern has none): such an
    // entry would never match, so it is refused rather than kept unseen.
    qsizetype add(const AgendaEntry& entry);
    // Replaces or removes the entry at the index; false for an index out of range
    // or (replace) a number that is no number, which leaves the book as it was.
    bool replace(qsizetype index, const AgendaEntry& entry);
    bool remove(qsizetype index);

    // The index of an entry that a new entry with this number would repeat: an
    // exact entry with the same key, or a pattern with the same prefix; -1 if none.
    qsizetype indexOfSame(QStringView number) const;

    // add() unless indexOfSame() finds the number already there, reading the
    // number once for both.
    enum class AddResult { Added, AlreadyThere, NoNumber };
    AddResult addIfNew(const AgendaEntry& entry);

    struct Match {
        qsizetype index = -1;
        bool byPattern = false;
    };
    // The entry a call's number finds (see above); nullopt when none does or the
    // number has no key.
    std::optional<Match> match(QStringView callNumber) const;

private:
    // The compared form of an entry: the key of an exact entry, or a pattern's two.
    struct Keys {
        bool pattern = false;
        QString exact;
        PatternKey prefix;
    };
    std::optional<Keys> keysOf(QStringView number) const;
    qsizetype indexOfSame(const Keys& keys) const;
    void append(const AgendaEntry& entry, Keys keys);
    void index(qsizetype at);
    void reindex();

    NumberRules rules_;
    QList<AgendaEntry> entries_;
    QList<Keys> keys_;
    QHash<QString, qsizetype> exact_;
    QHash<QString, qsizetype> internationalPrefixes_;
    QHash<QString, qsizetype> digitPrefixes_;
    int longestPrefix_ = 0;
};

}  // namespace lineko::screening
