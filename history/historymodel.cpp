#include "history/historymodel.h"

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
    if (role == NumberRole) return call.caller.number;
    if (role == Qt::TextAlignmentRole && index.column() == Timbres)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case Fecha:
            return call.start.toString(QStringLiteral("dd/MM/yyyy"));
        case Hora:
            return call.start.toString(QStringLiteral("HH:mm:ss"));
        case Numero:
            return numberOrReason(call.caller);
        case Nombre:
            return call.caller.name;
        case Timbres:
            return call.rings;
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[] = {"Fecha", "Hora", "Número", "Nombre", "Timbres"};
    if (section < 0 || section >= ColumnCount) return {};
    return QString::fromUtf8(names[section]);
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !atEnd_;
}

void HistoryModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || atEnd_) return;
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

void HistoryModel::onAdded(const StoredCall& call) {
    // A new call is the newest; one stored late goes where its time puts it.
    int at = 0;
    while (at < rows_.size() && pageKey(rows_[at]).startMs > pageKey(call).startMs) ++at;
    if (at == rows_.size() && !atEnd_) return;  // lies beyond what is loaded: fetched later
    beginInsertRows({}, at, at);
    rows_.insert(at, call);
    endInsertRows();
}

void HistoryModel::onChanged(const StoredCall& call) {
    const int row = rowOf(call.id);
    if (row < 0) return;
    rows_[row] = call;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void HistoryModel::onRemoved(const QList<qint64>& ids) {
    for (qint64 id : ids) {
        const int row = rowOf(id);
        if (row < 0) continue;
        beginRemoveRows({}, row, row);
        rows_.removeAt(row);
        endRemoveRows();
    }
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
        if (dial && !numbers.contains(*dial)) numbers << *dial;
    }
    if (numbers != stringList()) setStringList(numbers);
}

}  // namespace lineko::history
