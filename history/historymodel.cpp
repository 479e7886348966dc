/*
 * Keeps the loaded part of the history in rows_ and tells views of its changes; a second model
 * offers recent numbers for dialling. reload() reads the first page and fetchMore() appends older
 * ones until a short page sets atEnd_. The store's signals put single calls in, replace them or
 * take them out without reading the page again. This relies on rows_ being an unbroken stretch
 * from the newest call down. The number list is instead rebuilt from the store on the same
 * signals.
 */
#include "history/historymodel.h"

#include <QSet>

#include "history/keptcaller.h"
#include "modem/callbacknumber.h"

namespace lineko::history {

HistoryModel::HistoryModel(HistoryStore* store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {
    connect(store_, &HistoryStore::callAdded, this, &HistoryModel::onAdded);
    connect(store_, &HistoryStore::callChanged, this, &HistoryModel::onChanged);
    connect(store_, &HistoryStore::callsRemoved, this, &HistoryModel::onRemoved);
    reload();
}

void HistoryModel::reload() {
    beginResetModel();
    rows_ = store_->newest(kPageSize);
    // A history of exactly 200 calls leaves this false; the next fetchMore() gets an empty page
    // and sets it.
    atEnd_ = rows_.size() < kPageSize;
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const StoredCall& call = rows_[index.row()];
    if (role == IdRole) return call.id;
    if (role == NumberRole) return call.caller.number.text;
    if (role == Qt::TextAlignmentRole && index.column() == Rings)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case Date:
            // Shown at the UTC offset stored with the call, while rows are sorted by instant: when
            // clocks go back, a call at 02:10 (+01:00) stands above an earlier one at 02:50
            // (+02:00).
            return call.start.toString(QStringLiteral("dd/MM/yyyy"));
        case Time:
            return call.start.toString(QStringLiteral("HH:mm:ss"));
        case Number:
            return numberOrReason(call.caller);
        case Name:
            return shownName(call.caller, call.marks);
        case Rings:
            return call.rings;
        case Action:
            return call.marks.blocked ? QStringLiteral("Bloqueada") : QString();
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Fecha", "Hora", "Número", "Nombre", "Timbres", "Acción"};
    if (section < 0 || section >= ColumnCount) return {};
    return QString::fromUtf8(names[section]);
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !atEnd_;
}

void HistoryModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || atEnd_) return;
    // Unlike a row offset, the key stays right after calls were added or removed above. rows_ can
    // be empty here once all loaded calls were removed.
    const QList<StoredCall> page = rows_.isEmpty()
                                       ? store_->newest(kPageSize)
                                       : store_->newest(kPageSize, pageKey(rows_.last()));
    atEnd_ = page.size() < kPageSize;
    if (page.isEmpty()) return;
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + page.size() - 1));
    rows_.append(page);
    endInsertRows();
}

int HistoryModel::rowOf(qint64 id) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return i;
    return -1;
}

// The comparison is strict, so a call starting in the same millisecond as a loaded one goes above
// it, as its higher id demands: with starts 900, 700, 500, one at 700 gets row 1.
void HistoryModel::onAdded(const StoredCall& call) {
    // A new call is the newest; one stored late goes where its time puts it.
    int at = 0;
    while (at < rows_.size() && pageKey(rows_[at]).startMs > pageKey(call).startMs) ++at;
    if (at == rows_.size() && !atEnd_) return;  // lies beyond what is loaded: fetched later
    beginInsertRows({}, at, at);
    rows_.insert(at, call);
    endInsertRows();
}

// The row keeps its place, as an update changes neither start nor id.
void HistoryModel::onChanged(const StoredCall& call) {
    const int row = rowOf(call.id);
    if (row < 0) return;
    rows_[row] = call;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// One removal for each run of neighbouring rows, from the bottom up; many runs
// (a scattered choice) are one change of layout instead. Removing row by row
// costs the view and its selection a pass over every row each time.
void HistoryModel::onRemoved(const QList<qint64>& ids) {
    const QSet<qint64> gone(ids.begin(), ids.end());
    struct Run {
        int first, last;
    };
    // Removed rows 2, 3, 4 and 7 give the runs 2-4 and 7-7. Taking out 7 first leaves the numbers
    // of the other run valid.
    QList<Run> runs;
    for (int row = 0; row < rows_.size(); ++row) {
        if (!gone.contains(rows_[row].id)) continue;
        if (!runs.isEmpty() && runs.last().last == row - 1)
            runs.last().last = row;
        else
            runs.append({row, row});
    }
    if (runs.isEmpty()) return;
    if (runs.size() <= kMaxRemovedRuns) {
        for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
            beginRemoveRows({}, run->first, run->last);
            rows_.erase(rows_.begin() + run->first, rows_.begin() + run->last + 1);
            endRemoveRows();
        }
        return;
    }
    emit layoutAboutToBeChanged();
    // Maps old rows to new, -1 for a removed one: five rows losing 1 and 3 give 0, -1, 1, -1, 2.
    QList<int> moved(rows_.size(), -1);
    QList<StoredCall> kept;
    kept.reserve(rows_.size());
    for (int row = 0; row < rows_.size(); ++row) {
        if (gone.contains(rows_[row].id)) continue;
        moved[row] = int(kept.size());
        kept.append(rows_[row]);
    }
    // Read only after layoutAboutToBeChanged(), as a selection model may create persistent indexes
    // in answer to it.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int row = moved.value(i.row(), -1);
        // An invalid target ends the persistent index, so a removed call does not pass its
        // selection to a neighbour.
        to << (row < 0 ? QModelIndex() : index(row, i.column()));
    }
    rows_ = std::move(kept);
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

RecentNumbersModel::RecentNumbersModel(HistoryStore* store, QObject* parent)
    : QStringListModel(parent), store_(store) {
    connect(store_, &HistoryStore::callAdded, this, &RecentNumbersModel::refresh);
    connect(store_, &HistoryStore::callChanged, this, &RecentNumbersModel::refresh);
    connect(store_, &HistoryStore::callsRemoved, this, &RecentNumbersModel::refresh);
    refresh();
}

void RecentNumbersModel::refresh() {
    // What is offered goes into the number entry and is dialled: a caller's
    // number only as its dial digits, and not at all when it holds anything else.
    QStringList numbers;
    for (const QString& reported : store_->recentNumbers(kLimit)) {
        const std::optional<QString> dial = callBackNumber(reported);
        // The store tells numbers apart by their reported text; two with the same dial digits are
        // offered once, at the newer one's place.
        if (dial && !numbers.contains(*dial)) numbers << *dial;
    }
    // setStringList() resets the model, so an unchanged list is left alone.
    if (numbers != stringList()) setStringList(numbers);
}

}  // namespace lineko::history
