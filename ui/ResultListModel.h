#pragma once

#include "search/ResultList.h"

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
// The text of the Modified column: a FILETIME in the locale's short date and
// time, local; empty when the index holds no time.
QString FormatModified(std::int64_t fileTime);

// The columns of the results list over the result list it owns, whose
// rows are references into a search image. A cell reads what it shows from
// the list only when the view asks to draw it, and nothing is copied per
// row, so a million results cost one reset and the few cells on screen.
class ResultListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName, kFolder, kSize, kModified, kColumnCount };
    // The Name cell's runs that the search's words matched: a QList<int> of
    // begin and end, in the text's UTF-16 units, pair after pair.
    static constexpr int kHighlightRole = Qt::UserRole + 1;
    using IconSource = std::function<QIcon(const ResultItem&)>;

    explicit ResultListModel(IconSource iconOf, QObject* parent = nullptr);
    ~ResultListModel() override;

    // Takes over `results` (null shows nothing) and releases the list held.
    void SetResults(std::shared_ptr<const ResultList> results);
    // The list shown; null when there is none.
    const ResultList* Results() const { return m_results.get(); }
    const std::shared_ptr<const ResultList>& Owner() const { return m_results; }
    // The record of `row`, or none when there is no such row.
    std::optional<ResultItem> Record(int row) const;
    // The full path of `row`'s file or folder; empty when there is no such row.
    std::string FullPath(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Rows can be dragged out, as files.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool HasRow(int row) const;
    QList<int> Highlights(std::size_t row) const;

    IconSource m_iconOf;
    std::shared_ptr<const ResultList> m_results;
};
