/*
 * Keeps the entries in a list and their compared keys in a second list at the same positions, with
 * hash tables from key to position so that a call's number is found without scanning the book.
 * Additions and replacements first turn the number into keys, and a number that gives none leaves
 * the book untouched. An appended entry is indexed alone, while replacing or removing rebuilds the
 * tables, as the stored positions or keys no longer hold. Matching only reads the tables.
 */
#include "screening/agenda.h"

#include <algorithm>

namespace lineko::screening {

QString actionText(EntryAction action) {
    return action == EntryAction::Block ? QStringLiteral("Bloquear") : QStringLiteral("Permitir");
}

std::optional<EntryAction> actionFromText(QStringView text) {
    const QStringView t = text.trimmed();
    if (t.compare(u"Permitir", Qt::CaseInsensitive) == 0) return EntryAction::Allow;
    if (t.compare(u"Bloquear", Qt::CaseInsensitive) == 0) return EntryAction::Block;
    return std::nullopt;
}

Agenda::Agenda(const QString& region) : rules_(region) {}

Agenda::Agenda(const QString& region, const QList<AgendaEntry>& entries) : rules_(region) {
    entries_.reserve(entries.size());
    keys_.reserve(entries.size());
    // Refused entries are dropped here, so a position in the book can be lower than in the list
    // passed in.
    for (const AgendaEntry& entry : entries) add(entry);
}

std::optional<Agenda::Keys> Agenda::keysOf(QStringView number) const {
    Keys keys;
    if (isPattern(number)) {
        const std::optional<PatternKey> prefix = rules_.patternKey(number);
        if (!prefix) return std::nullopt;
        keys.pattern = true;
        keys.prefix = *prefix;
    } else {
        keys.exact = rules_.key(number);
        if (keys.exact.isEmpty()) return std::nullopt;
    }
    return keys;
}

namespace {

// The first entry with a key keeps it.
void keepFirst(QHash<QString, qsizetype>& map, const QString& key, qsizetype at) {
    if (!map.contains(key)) map.insert(key, at);
}

}  // namespace

void Agenda::index(qsizetype at) {
    const Keys& keys = keys_[at];
    if (!keys.pattern) {
        keepFirst(exact_, keys.exact, at);
        return;
    }
    // Each form is kept on its own, as patterns can share one and differ in the other: in ES
    // "900*" and "+34900*" both have "+34900", but the digits "900" and "34900".
    keepFirst(internationalPrefixes_, keys.prefix.international, at);
    keepFirst(digitPrefixes_, keys.prefix.digits, at);
    longestPrefix_ = std::max<int>(
        {longestPrefix_, int(keys.prefix.international.size()), int(keys.prefix.digits.size())});
}

void Agenda::reindex() {
    exact_.clear();
    internationalPrefixes_.clear();
    digitPrefixes_.clear();
    longestPrefix_ = 0;
    // Ascending order lets the lowest position win a shared key. After a removal, a later entry
    // with the same key takes over.
    for (qsizetype i = 0; i < keys_.size(); ++i) index(i);
}

void Agenda::append(const AgendaEntry& entry, Keys keys) {
    entries_.append(entry);
    keys_.append(std::move(keys));
    // index() reads keys_ at this position, so both lists must have grown first.
    index(entries_.size() - 1);
}

qsizetype Agenda::add(const AgendaEntry& entry) {
    std::optional<Keys> keys = keysOf(entry.number);
    if (!keys) return -1;
    append(entry, std::move(*keys));
    return entries_.size() - 1;
}

Agenda::AddResult Agenda::addIfNew(const AgendaEntry& entry) {
    std::optional<Keys> keys = keysOf(entry.number);
    if (!keys) return AddResult::NoNumber;
    if (indexOfSame(*keys) >= 0) return AddResult::AlreadyThere;
    append(entry, std::move(*keys));
    return AddResult::Added;
}

bool Agenda::replace(qsizetype index, const AgendaEntry& entry) {
    if (index < 0 || index >= entries_.size()) return false;
    std::optional<Keys> keys = keysOf(entry.number);
    if (!keys) return false;
    entries_[index] = entry;
    keys_[index] = std::move(*keys);
    reindex();
    return true;
}

bool Agenda::remove(qsizetype index) {
    if (index < 0 || index >= entries_.size()) return false;
    entries_.removeAt(index);
    keys_.removeAt(index);
    reindex();
    return true;
}

qsizetype Agenda::indexOfSame(QStringView number) const {
    const std::optional<Keys> keys = keysOf(number);
    return keys ? indexOfSame(*keys) : -1;
}

qsizetype Agenda::indexOfSame(const Keys& keys) const {
    if (!keys.pattern) return exact_.value(keys.exact, -1);
    // The international form alone decides: in ES "0034900*" repeats "900*" although their digits
    // differ.
    return internationalPrefixes_.value(keys.prefix.international, -1);
}

std::optional<Agenda::Match> Agenda::match(QStringView callNumber) const {
    const QString key = rules_.key(callNumber);
    if (key.isEmpty()) return std::nullopt;
    if (const auto exact = exact_.constFind(key); exact != exact_.cend())
        return Match{exact.value(), false};

    // Keys in E.164 start with "+"; keys of digits alone never do.
    const QHash<QString, qsizetype>& prefixes =
        key.startsWith(u'+') ? internationalPrefixes_ : digitPrefixes_;
    if (prefixes.isEmpty()) return std::nullopt;
    // Longest first, so the first hit is the most specific pattern. With "900*" and "*" in an ES
    // book, longestPrefix_ is 6 and "+34900123456" is tried from "+34900" downwards. Length 0 must
    // be included: "*" is stored under the empty prefix.
    for (qsizetype length = std::min<qsizetype>(key.size(), longestPrefix_); length >= 0;
         --length) {
        if (const auto found = prefixes.constFind(key.left(length)); found != prefixes.cend())
            return Match{found.value(), true};
    }
    return std::nullopt;
}

}  // namespace lineko::screening
