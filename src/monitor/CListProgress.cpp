/*
 * Draws a progress bar with text and keeps repaints rare. SetPos compares the new filled width
 * with the last one and asks for a repaint only when they differ; paintEvent works the width out
 * afresh from the position and range. Create must come first, as SetPos stores nothing before it.
 */
#include "monitor/CListProgress.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

CListProgress::CListProgress(int rowIndex) : m_nRowIndex(rowIndex)
{
    // The system colours are taken once, as the bar is made.
    const QPalette system;
    m_clrBar = system.color(QPalette::Active, QPalette::Highlight);
    m_clrBg = system.color(QPalette::Active, QPalette::Base);
    // The text colours are the bar's two colours swapped, so each half of the text contrasts with
    // the part under it.
    m_clrTextBk = m_clrBar;
    m_clrTextBar = m_clrBg;
    setObjectName(QStringLiteral("listProgress"));
    // Every pixel is painted here, so nothing underneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

CListProgress::~CListProgress() = default;

bool CListProgress::Create(const QRect& rect, QWidget* parent)
{
    if (parent == nullptr)
        return false;
    setParent(parent);
    setGeometry(rect);
    show();
    m_bCreated = true;
    return true;
}

void CListProgress::ShowText(bool show)
{
    const bool changed = show != m_bShowText;
    m_bShowText = show;
    if (m_bCreated && changed)
        update();
}

// Asks for no repaint itself; the next SetPos does so if the new range changes the filled width.
void CListProgress::SetRange(int lower, int upper)
{
    m_nLower = lower;
    m_nUpper = upper;
}

int CListProgress::SetPos(int position)
{
    if (!m_bCreated)
        return -1;
    const int previous = m_nPos;
    m_nPos = position;
    const int width = FilledWidth(this->width(), m_nPos, m_nLower, m_nUpper);
    // On a bar 200 pixels wide with range 0 to 1000, positions 500 to 504 all give width 100, so
    // only the first of them repaints.
    if (width != m_nLastWidth) {
        m_nLastWidth = width;
        update();
    }
    return previous;
}

int CListProgress::FilledWidth(int clientWidth, int position, int lower, int upper)
{
    // An empty range would divide by zero below.
    if (upper == lower)
        return 0;
    // Converting to double before subtracting keeps extreme int limits from overflowing.
    const double fraction = (static_cast<double>(position) - lower) / (static_cast<double>(upper) - lower);
    const double width = std::trunc(clientWidth * fraction);
    // Far outside the range the width only has to lie beyond the bar on the right side.
    if (width >= 1e9)
        return 1000000000;
    if (width <= -1e9)
        return -1000000000;
    return static_cast<int>(width);
}

namespace {

double relativeLuminance(const QColor& colour)
{
    // Undoes the sRGB curve, as luminance is a weighted sum of linear light.
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
}

} // namespace

double CListProgress::Contrast(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Black on white gives 1.05 / 0.05 = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor CListProgress::ReadableOn(const QColor& preferred, const QColor& ground)
{
    if (Contrast(preferred, ground) >= kMinContrast)
        return preferred;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    // White preferred on pure yellow reaches only about 1.07, while black reaches about 19.6, so
    // black is returned. A tie also goes to black.
    return Contrast(black, ground) >= Contrast(white, ground) ? black : white;
}

void CListProgress::paintEvent(QPaintEvent*)
{
    if (m_nLower >= m_nUpper)
        return;
    QPainter painter(this);
    const QRect client = rect();
    const int filled = FilledWidth(client.width(), m_nPos, m_nLower, m_nUpper);
    // A width outside 0..client width only moves the edge beyond the bar; painting clips it.
    const int edge = client.left() + std::clamp(filled, 0, client.width());
    // QRect corners are inclusive, hence edge - 1: with 50 of 200 pixels filled, the bar covers 0
    // to 49 and the rest 50 to 199. At edge 0 the bar rectangle is empty.
    const QRect barRect(client.topLeft(), QPoint(edge - 1, client.bottom()));
    const QRect emptyRect(QPoint(edge, client.top()), client.bottomRight());
    painter.fillRect(barRect, m_clrBar);
    painter.fillRect(emptyRect, m_clrBg);

    if (!m_bShowText || m_strText.isEmpty())
        return;
    const QString text = m_strText + QLatin1Char(' ');
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    // The same text is laid out in the whole client area both times and only the clip differs, so
    // the two halves of a cut letter meet exactly.
    painter.setClipRect(barRect);
    painter.setPen(TextColorOverBar());
    painter.drawText(client, flags, text);
    painter.setClipRect(emptyRect);
    painter.setPen(TextColorOverBackground());
    painter.drawText(client, flags, text);
}

void CListProgress::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No position within the range gives -1, so the next such SetPos asks for a repaint at the new
    // size.
    m_nLastWidth = -1;
}
