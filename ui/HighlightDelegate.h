#pragma once

#include <QStyledItemDelegate>

// Draws a cell as the view would, with the runs its model gives under
// ResultListModel::kHighlightRole (what the search's words matched) in bold.
class HighlightDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
