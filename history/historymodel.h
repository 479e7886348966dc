#pragma once

// The history as a table for a view, newest first: Fecha, Hora, Número, Nombre,
// Timbres, Acción. Rows come from the store a page at a time as the view scrolls, so a
// long history opens as fast as a short one. Calls stored while the model is
// shown appear at once.

#include <QAbstractTableModel>
#include <QList>
#include <QStringListModel>

#include "history/historystore.h"

namespace lineko::history {

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The headers say "Fecha", "Hora", "Número", "Nombre", "Timbres" and
    // "Acción" ("Bloqueada" for a call that was cut off, else empty).
    enum Column { Date, Time, Number, Name, Rings, Action, ColumnCount };
    enum Role {
        IdRole = Qt::UserRole + 1,  // the row's call id (qint64)
        NumberRole,                 // the bare number, empty when there is none
    };
    static constexpr int kPageSize = 200;
    // Calls removed in more runs of neighbouring rows than this are one change
    // of layout.
    static constexpr int kMaxRemovedRuns = 16;

    explicit HistoryModel(HistoryStore* store, QObject* parent = nullptr);

    HistoryStore* store() const { return store_; }
    StoredCall callAt(int row) const { return rows_.value(row); }
    // Reads the first page again, for changes made by another process.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

private:
    void onAdded(const StoredCall& call);
    void onChanged(const StoredCall& call);
    void onRemoved(const QList<qint64>& ids);
    int rowOf(qint64 id) const;

    HistoryStore* store_;
    QList<StoredCall> rows_;
    bool atEnd_ = false;
};

// The numbers of recent calls that can be called back, as they are dialled
// (callBackNumber()), newest first and each once, for a completer on the number
// entry. Follows the store.
class RecentNumbersModel : public QStringListModel {
    Q_OBJECT
public:
    static constexpr int kLimit = 50;
    explicit RecentNumbersModel(HistoryStore* store, QObject* parent = nullptr);
    void refresh();

private:
    HistoryStore* store_;
};

}  // namespace lineko::history
