#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// The progress bar laid over the Progress cell of one device row. It paints itself completely
// (filled part, empty part and one centred line of text that changes colour exactly at the
// bar's edge) and remembers its row, which is how the device list finds a device's row. Owned by
// the device list view, a child of the list's viewport.
class CListProgress : public QWidget {
    Q_OBJECT
public:
    explicit CListProgress(int rowIndex);
    ~CListProgress() override;

    // Places the bar on its parent. Until then the bar has no window: SetPos does nothing.
    bool Create(const QRect& rect, QWidget* parent);
    bool IsCreated() const { return m_bCreated; }

    void ShowText(bool show);
    void SetRange(int lower, int upper);
    // Returns the previous position, or -1 when the bar has no window yet. Asks for a repaint
    // only when the filled width changes: a device reports far more often than its bar moves a
    // pixel, and every report must stay cheap.
    int SetPos(int position);
    // Store only: the caller asks for the repaint.
    void SetBarColor(const QColor& colour) { m_clrBar = colour; }
    void SetBgColor(const QColor& colour) { m_clrBg = colour; }
    void SetText(const QString& text) { m_strText = text; }

    int GetRowIndex() const { return m_nRowIndex; }
    int GetPos() const { return m_nPos; }
    QString GetText() const { return m_strText; }
    QColor GetBarColor() const { return m_clrBar; }
    QColor GetBgColor() const { return m_clrBg; }
    bool IsTextShown() const { return m_bShowText; }

    // Filled width in pixels: the client width times the position's fraction of the range,
    // truncated toward zero. Positions outside the range give widths outside the bar, which
    // painting clips.
    static int FilledWidth(int clientWidth, int position, int lower, int upper);

    // The colours the text is drawn in over the filled and the empty part: the designed ones
    // where they stand out from the part's colour by at least kMinContrast, black or white where
    // they do not (one of the two always does, whatever the look).
    QColor TextColorOverBar() const { return ReadableOn(m_clrTextBar, m_clrBar); }
    QColor TextColorOverBackground() const { return ReadableOn(m_clrTextBk, m_clrBg); }
    static constexpr double kMinContrast = 4.5;
    // The contrast ratio of two colours as the accessibility guidelines compute it, 1 to 21.
    static double Contrast(const QColor& a, const QColor& b);
    static QColor ReadableOn(const QColor& preferred, const QColor& ground);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const int m_nRowIndex;
    int m_nPos = 0;
    int m_nUpper = 100;
    int m_nLower = 0;
    QString m_strText;
    bool m_bShowText = true;
    int m_nLastWidth = -1;
    QColor m_clrBar;
    QColor m_clrBg;
    QColor m_clrTextBk;
    QColor m_clrTextBar;
    bool m_bCreated = false;
};
