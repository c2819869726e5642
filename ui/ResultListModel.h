#pragma once

#include "store/ResultList.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The text of the Size column: "0" for nothing, "1 KB" for anything below a
// kibibyte (a negative size included), else whole kibibytes, no grouping and
// no larger units.
QString FormatSize(std::int64_t size);

// The three columns of the results list over the result list it owns. Nothing
// is computed per row until the view asks for a cell it is about to draw, so
// a million results cost one reset and the few cells on screen.
class ResultListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName, kFolder, kSize, kColumnCount };
    using IconSource = std::function<QIcon(const ResultItem&)>;

    explicit ResultListModel(IconSource iconOf, QObject* parent = nullptr);
    ~ResultListModel() override;

    // Takes over `results` (null shows nothing) and releases the list held.
    void SetResults(std::unique_ptr<ResultList> results);
    // The record of `row`, or none when there is no such row.
    std::optional<ResultItem> Record(int row) const;
    // The full path of `row`'s file or folder; empty when there is no such row.
    std::string FullPath(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    IconSource m_iconOf;
    std::unique_ptr<ResultList> m_results;
};
