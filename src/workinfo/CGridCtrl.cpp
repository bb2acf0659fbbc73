/*
 * A table widget whose cells carry their own colours and text format, with rows that can grow to
 * fit wrapped text. Setters store a colour, count or switch and then restyle the cells through
 * styleItem, which works out colours and flags from those members. With automatic heights on,
 * changes to text, font, format or column width lead to autoSizeRow, which measures with the same
 * textOption and layOut helpers that the delegate draws with. Resizing the table must go through
 * SetRowCount and SetColumnCount, because they also create the items that the other methods work
 * on.
 */
#include "workinfo/CGridCtrl.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Holds alignment and Qt::TextWordWrap bits together in one int, which Qt's own alignment role has
// no room for.
constexpr int kFormatRole = Qt::UserRole + 1;
// Room between a cell's border and its text, on every side.
constexpr int kCellMargin = 3;

QTextOption textOption(int format)
{
    // Only the horizontal part goes into the text option; the delegate places the text vertically
    // itself.
    QTextOption option(Qt::Alignment(format) & Qt::AlignHorizontal_Mask);
    option.setWrapMode((format & Qt::TextWordWrap) != 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                                        : QTextOption::NoWrap);
    return option;
}

// Breaks the text into lines no wider than width and answers the height of all lines together.
qreal layOut(QTextLayout& layout, qreal width)
{
    const qreal leading = QFontMetricsF(layout.font()).leading();
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Leading goes between lines, not above the first: two lines of 14 with a leading of 2
        // come to 14 + 2 + 14 = 30.
        if (height > 0)
            height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Draws a cell in its own colours and format; the grid has no selection or focus look.
class GridCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        // Text taller than its row would otherwise be painted over the neighbouring cells.
        painter->setClipRect(option.rect);
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.canConvert<QBrush>())
            painter->fillRect(option.rect, background.value<QBrush>());
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect textRect = option.rect.adjusted(kCellMargin, kCellMargin, -kCellMargin, -kCellMargin);
        if (!text.isEmpty() && textRect.width() > 0) {
            const int format = index.data(kFormatRole).toInt();
            QTextLayout layout(text, option.font);
            layout.setTextOption(textOption(format));
            const qreal height = layOut(layout, textRect.width());
            qreal top = textRect.top();
            // Text 20 high in a space of 40 starts 10 lower when centred and 20 lower at the
            // bottom; with neither bit set it stays at the top. Centred text taller than the space
            // gets a negative offset and is clipped at both ends.
            if ((format & Qt::AlignVCenter) != 0)
                top += (textRect.height() - height) / 2;
            else if ((format & Qt::AlignBottom) != 0)
                top += textRect.height() - height;
            painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
            layout.draw(painter, QPointF(textRect.left(), top));
        }
        painter->restore();
    }
};

} // namespace

CGridCtrl::CGridCtrl(QWidget* parent) : QTableWidget(parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Lets rows and columns shrink further than the style's usual minimum would allow.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    // The floor for automatic heights until SetRowHeightAll sets another.
    m_nBaseRowHeight = verticalHeader()->defaultSectionSize();
    // A view does not own its delegate, so the grid is given as parent to delete it.
    setItemDelegate(new GridCellDelegate(this));
    setFrameShape(QFrame::Box);
    setFocusPolicy(Qt::TabFocus);
    // A new column width changes where text wraps, and so the height each row needs.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        if (m_bAutoRowHeight)
            autoSizeAllRows();
    });
}

void CGridCtrl::SetRowCount(int rows)
{
    // A negative count becomes 0. New cells start without an item, so ensureItems has to follow.
    setRowCount(std::max(0, rows));
    ensureItems();
}

void CGridCtrl::SetColumnCount(int columns)
{
    setColumnCount(std::max(0, columns));
    ensureItems();
}

void CGridCtrl::SetFixedRowCount(int rows)
{
    m_nFixedRows = std::max(0, rows);
    restyleAll();
}

void CGridCtrl::SetFixedColumnCount(int columns)
{
    m_nFixedColumns = std::max(0, columns);
    restyleAll();
}

void CGridCtrl::SetTextColor(const QColor& colour)
{
    m_text = colour;
    restyleAll();
}

void CGridCtrl::SetTextBkColor(const QColor& colour)
{
    m_textBk = colour;
    restyleAll();
}

void CGridCtrl::SetFixedTextColor(const QColor& colour)
{
    m_fixedText = colour;
    restyleAll();
}

void CGridCtrl::SetFixedBkColor(const QColor& colour)
{
    m_fixedBk = colour;
    restyleAll();
}

void CGridCtrl::SetGridBkColor(const QColor& colour)
{
    // Colours the area around the cells; the cells paint their own background over it.
    m_gridBk = colour;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, colour);
    pal.setColor(QPalette::Window, colour);
    setPalette(pal);
}

void CGridCtrl::SetGridFont(const QFont& font)
{
    // The font must be set before measuring, since NeededRowHeight reads it from the widget.
    setFont(font);
    if (m_bAutoRowHeight)
        autoSizeAllRows();
}

void CGridCtrl::SetRowHeightAll(int height)
{
    m_nBaseRowHeight = height;
    // The default size serves rows added later, the loop those that exist. Automatic sizing comes
    // last, so rows with tall text grow again from the new base.
    verticalHeader()->setDefaultSectionSize(height);
    for (int row = 0; row < rowCount(); ++row)
        setRowHeight(row, height);
    if (m_bAutoRowHeight)
        autoSizeAllRows();
}

void CGridCtrl::SetAutoRowHeight(bool on)
{
    // Switching it off leaves the rows at the heights they have.
    m_bAutoRowHeight = on;
    if (on)
        autoSizeAllRows();
}

void CGridCtrl::SetItemFormatAll(int format)
{
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            // Relies on ensureItems having given every cell an item.
            QTableWidgetItem* cell = item(row, column);
            cell->setData(kFormatRole, format);
            cell->setTextAlignment(Qt::Alignment(format) & Qt::AlignHorizontal_Mask);
        }
    }
    if (m_bAutoRowHeight)
        autoSizeAllRows();
    viewport()->update();
}

int CGridCtrl::GetItemFormat(int row, int column) const
{
    const QTableWidgetItem* cell = item(row, column);
    // item() answers null for a cell outside the table, which then reports the default format.
    return cell != nullptr ? cell->data(kFormatRole).toInt() : kDefaultFormat;
}

void CGridCtrl::EnableSelection(bool on)
{
    m_bSelection = on;
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::NoSelection);
    // Cells selected earlier would otherwise stay selected with no way for the user to clear them.
    if (!on)
        clearSelection();
    restyleAll();
}

void CGridCtrl::SetEditable(bool on)
{
    m_bEditable = on;
    // Editing needs both the trigger set here and the editable flag that styleItem gives to cells
    // that are not fixed.
    setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                       : QAbstractItemView::NoEditTriggers);
    restyleAll();
}

bool CGridCtrl::SetItemText(int row, int column, const QString& text)
{
    QTableWidgetItem* cell = item(row, column);
    if (cell == nullptr)
        return false;
    cell->setText(text);
    // The tip is written only here, so text set while title tips were off gets none until it is
    // set again.
    if (m_bTitleTips)
        cell->setToolTip(text);
    // Other rows keep their texts, so only this one needs measuring.
    if (m_bAutoRowHeight)
        autoSizeRow(row);
    return true;
}

QString CGridCtrl::GetItemText(int row, int column) const
{
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

void CGridCtrl::Refresh()
{
    viewport()->update();
}

int CGridCtrl::NeededRowHeight(int row) const
{
    // The tallest cell decides the row's height; empty cells and columns too narrow to use do not
    // count.
    qreal needed = 0;
    for (int column = 0; column < columnCount(); ++column) {
        const QTableWidgetItem* cell = item(row, column);
        if (cell == nullptr || cell->text().isEmpty())
            continue;
        // A column squeezed below one character would stack its text a letter a line and
        // make the row absurdly tall; such a column waits for a usable width instead.
        const int width = columnWidth(column) - 2 * kCellMargin;
        if (width < fontMetrics().averageCharWidth())
            continue;
        QTextLayout layout(cell->text(), font());
        layout.setTextOption(textOption(cell->data(kFormatRole).toInt()));
        needed = std::max(needed, layOut(layout, width));
    }
    // A measured 30.2 is rounded up to 31 and gets a margin of 3 above and below, 37 in all. 0
    // means that no cell asked for room, and autoSizeRow then falls back to the base height.
    return needed > 0 ? int(std::ceil(needed)) + 2 * kCellMargin : 0;
}

void CGridCtrl::ensureItems()
{
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            // Cells that already have an item keep their text, format and style when the table
            // grows.
            if (item(row, column) != nullptr)
                continue;
            auto* cell = new QTableWidgetItem;
            cell->setData(kFormatRole, kDefaultFormat);
            cell->setTextAlignment(Qt::Alignment(kDefaultFormat) & Qt::AlignHorizontal_Mask);
            styleItem(row, column, cell);
            setItem(row, column, cell);
        }
    }
}

void CGridCtrl::styleItem(int row, int column, QTableWidgetItem* cell) const
{
    const bool fixed = IsFixedCell(row, column);
    cell->setForeground(fixed ? m_fixedText : m_text);
    cell->setBackground(fixed ? m_fixedBk : m_textBk);
    // Ordinary cells follow the general switch alone; fixed ones also need the switch of their row
    // or column. The row is tested first, so a corner cell, in both a fixed row and a fixed
    // column, follows m_bFixedRowSelection.
    const bool selectable =
        m_bSelection && (!fixed || (row < m_nFixedRows ? m_bFixedRowSelection : m_bFixedColumnSelection));
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (selectable)
        flags |= Qt::ItemIsSelectable;
    // Fixed cells stay read-only even in an editable grid.
    if (m_bEditable && !fixed)
        flags |= Qt::ItemIsEditable;
    cell->setFlags(flags);
}

void CGridCtrl::restyleAll()
{
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            if (QTableWidgetItem* cell = item(row, column))
                styleItem(row, column, cell);
        }
    }
}

void CGridCtrl::autoSizeRow(int row)
{
    // Rows never get lower than the base: with a base of 24, a need of 18 gives 24 and a need of
    // 37 gives 37.
    const int height = std::max(m_nBaseRowHeight, NeededRowHeight(row));
    // Skipping an unchanged height spares the header a resize and the layout work after it, which
    // adds up when all rows are sized on each column drag.
    if (rowHeight(row) != height)
        setRowHeight(row, height);
}

void CGridCtrl::autoSizeAllRows()
{
    for (int row = 0; row < rowCount(); ++row)
        autoSizeRow(row);
}
