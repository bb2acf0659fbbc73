#pragma once

#include <QColor>
#include <QTableWidget>

// A table of text cells with fixed header rows and columns, per-kind colours, a per-cell text
// format with word wrap and rows that grow to show wrapped text in full. The work-information
// view owns one; Qt's own header sections are hidden, the fixed cells are ordinary cells drawn in
// the header colours.
class CGridCtrl : public QTableWidget {
    Q_OBJECT
public:
    // Text format of a cell: Qt::Alignment flags, plus Qt::TextWordWrap to wrap the text over
    // several lines (a word too long for the cell is broken where it must be).
    static constexpr int kDefaultFormat = Qt::AlignLeft | Qt::AlignVCenter;

    explicit CGridCtrl(QWidget* parent = nullptr);

    void SetRowCount(int rows);
    int GetRowCount() const { return rowCount(); }
    void SetColumnCount(int columns);
    int GetColumnCount() const { return columnCount(); }
    void SetFixedRowCount(int rows);
    int GetFixedRowCount() const { return m_nFixedRows; }
    void SetFixedColumnCount(int columns);
    int GetFixedColumnCount() const { return m_nFixedColumns; }

    void SetTextColor(const QColor& colour);
    void SetTextBkColor(const QColor& colour);
    void SetFixedTextColor(const QColor& colour);
    void SetFixedBkColor(const QColor& colour);
    // The area outside the cells.
    void SetGridBkColor(const QColor& colour);
    QColor GetGridBkColor() const { return m_gridBk; }
    void SetGridFont(const QFont& font);

    // Every row to this height; also the base from which automatic row height grows a row.
    void SetRowHeightAll(int height);
    int GetRowHeight(int row) const { return rowHeight(row); }
    void SetAutoRowHeight(bool on);
    void EnableTitleTips(bool on) { m_bTitleTips = on; }
    // Every existing cell gets this format; cells made later start with kDefaultFormat.
    void SetItemFormatAll(int format);
    int GetItemFormat(int row, int column) const;
    void EnableSelection(bool on);
    void SetFixedRowSelection(bool on) { m_bFixedRowSelection = on; }
    void SetFixedColumnSelection(bool on) { m_bFixedColumnSelection = on; }
    void SetEditable(bool on);
    bool IsEditable() const { return m_bEditable; }
    // Qt paints every widget through a back buffer already; kept so callers can say what they want.
    void SetDoubleBuffering(bool) {}

    void SetColumnWidth(int column, int width) { setColumnWidth(column, width); }
    int GetColumnWidth(int column) const { return columnWidth(column); }

    // A cell outside the table is ignored (false).
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    bool IsFixedCell(int row, int column) const { return row < m_nFixedRows || column < m_nFixedColumns; }
    void Refresh();

    // The height a row needs to show every cell's text at the current column widths.
    int NeededRowHeight(int row) const;

private:
    void ensureItems();
    void styleItem(int row, int column, QTableWidgetItem* item) const;
    void restyleAll();
    void autoSizeRow(int row);
    void autoSizeAllRows();

    int m_nFixedRows = 0;
    int m_nFixedColumns = 0;
    QColor m_text = Qt::black;
    QColor m_textBk = Qt::white;
    QColor m_fixedText = Qt::black;
    QColor m_fixedBk = Qt::lightGray;
    QColor m_gridBk = Qt::white;
    int m_nBaseRowHeight = 30;
    bool m_bAutoRowHeight = false;
    bool m_bTitleTips = true;
    bool m_bSelection = true;
    bool m_bFixedRowSelection = true;
    bool m_bFixedColumnSelection = true;
    bool m_bEditable = true;
};
