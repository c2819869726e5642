/*
 * Cells without runs are left to the base class. For the others the style draws the item with its
 * text removed, and the text is then laid out and painted over it with the matched runs in bold.
 * Colours, font and eliding come from the same style option, so such a cell looks like its
 * neighbours.
 */
#include "ui/HighlightDelegate.h"

#include "ui/ResultListModel.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

void HighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QList<int> runs = index.data(ResultListModel::kHighlightRole).value<QList<int>>();
    if (runs.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear(); // the background, selection, focus and icon as ever; the text below
    const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    // The inset Qt's common style gives item text, so that highlighted and plain cells line up.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, item.widget) + 1;
    const QRect textArea = area.adjusted(margin, 0, -margin, 0);
    const QString shown = item.fontMetrics.elidedText(text, item.textElideMode, textArea.width());

    QFont bold = item.font;
    bold.setBold(true);
    QList<QTextLayout::FormatRange> formats;
    // The runs are pairs of begin and end, the end not included: 0, 3, 8, 12 makes characters 0 to
    // 2 and 8 to 11 bold. If eliding leaves 10 characters, the second run is cut to 8 and 9; one
    // wholly past the end becomes empty and is dropped. An odd last number is ignored.
    for (qsizetype i = 0; i + 1 < runs.size(); i += 2) {
        const int begin = std::min<int>(runs[i], static_cast<int>(shown.size()));
        const int end = std::min<int>(runs[i + 1], static_cast<int>(shown.size()));
        if (end > begin) {
            QTextLayout::FormatRange range;
            range.start = begin;
            range.length = end - begin;
            range.format.setFont(bold);
            formats << range;
        }
    }
    QTextLayout layout(shown, item.font);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textArea.width());
    layout.endLayout();

    const QPalette::ColorGroup group = item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setPen(item.palette.color(group, item.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
    // Bold glyphs can be wider than the plain font the text was elided with; the clip keeps them
    // out of the next cell.
    painter->setClipRect(textArea);
    const qreal top = textArea.top() + (textArea.height() - line.height()) / 2.0;
    layout.draw(painter, QPointF(textArea.left(), top));
    painter->restore();
}
