/*
 * Keeps the whole text apart from the text shown, and cuts the shown text anew whenever the whole
 * text or the label's size changes.
 */
#include "gui/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace {
// Enough for a few characters and the ellipsis.
constexpr int kMinimumCharacters = 6;
} // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_strFull = text;
    showFitting();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize whole = QLabel::minimumSizeHint();
    const int least = fontMetrics().averageCharWidth() * kMinimumCharacters + contentsMargins().left() +
                      contentsMargins().right() + 2 * margin();
    // The smaller width wins: with 8-pixel characters and no margins least is 48, so a shown text
    // 30 wide asks for 30 and one 400 wide for 48.
    return {std::min(whole.width(), least), whole.height()};
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Measured on the whole text, since a hint taken from the cut text would keep the label from
    // asking for its room back.
    return {fontMetrics().horizontalAdvance(m_strFull) + margins.left() + margins.right() + 2 * margin() + 1,
            QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showFitting();
}

void ElidedLabel::showFitting()
{
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(m_strFull, Qt::ElideRight, std::max(0, room));
    // Set through the base class: the shown text must not become the whole text.
    QLabel::setText(shown);
    setToolTip(shown == m_strFull ? QString() : m_strFull);
}
