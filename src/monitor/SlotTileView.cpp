/*
 * Paints the rows of a device board as a grid of equal tiles and sounds a signal when a download
 * fails. A paint asks for each tile's geometry and for a fresh snapshot of its row, so no device
 * state is stored here. The geometry comes from a cached layout, worked out again when the
 * widget's size, the row count or the font changes. Added rows and a cleared board ask for a
 * repaint, and while the view is visible a timer does so as well. The failure sound hangs on the
 * board's signal alone and so works while the view is hidden.
 */
#include "monitor/SlotTileView.h"

#include "core/SettingsStore.h"
#include "session/DeviceBoard.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRefreshMs = 200;
constexpr int kGap = 4;
// Wider than high reads best: the name and the icon share the top line.
constexpr double kAspect = 1.35;
constexpr double kMinimumContrast = 4.5;

// Idle leaves the switch and gets the light grey below. There is no default label, so a compiler
// can warn when a new state has no colour here.
QColor fixedGround(SlotTile::State state)
{
    switch (state) {
    case SlotTile::State::Passed:
        return QColor(0x1B5E20);
    case SlotTile::State::Failed:
        return QColor(0xB71C1C);
    case SlotTile::State::Running:
        return QColor(0x0D47A1);
    case SlotTile::State::Stalled:
        return QColor(0xFFC107);
    case SlotTile::State::Interrupted:
        return QColor(0x545454);
    case SlotTile::State::Idle:
        break;
    }
    return QColor(0xEEEEEE);
}

// A 24th of the height but at least 4 pixels: a 240-pixel tile gets 10, a 60-pixel tile 4. Layout
// and painting must both use this function, or the lines no longer fit the tile.
int padding(int tileHeight)
{
    return std::max(4, tileHeight / 24);
}

uint32_t rgbOf(const QColor& colour)
{
    // rgb() carries the alpha in its top byte; the mask leaves 0xRRGGBB, the same form as the
    // 0xFFFFFF compared with below.
    return colour.rgb() & 0xFFFFFF;
}

} // namespace

SlotTileView::SlotTileView(DeviceBoard& board, QWidget* parent) : QWidget(parent), m_board(board)
{
    setObjectName(QStringLiteral("slotTileView"));
    setAutoFillBackground(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // update has several overloads, and qOverload<> picks the one without arguments. It only
    // schedules a paint, so many rows added in one go are drawn together.
    connect(&m_board, &DeviceBoard::rowAdded, this, qOverload<>(&QWidget::update));
    connect(&m_board, &DeviceBoard::cleared, this, qOverload<>(&QWidget::update));
    connect(&m_board, &DeviceBoard::downloadEnded, this,
            [this](const DeviceBoard::Ended& ended) { onDownloadEnded(ended.passed); });
}

SlotTileView::Colours SlotTileView::coloursFor(SlotTile::State state, const QPalette& palette)
{
    if (state == SlotTile::State::Idle) {
        // An idle tile wears the look, unless the look's own pair is too faint to read.
        const Colours look{palette.color(QPalette::Base), palette.color(QPalette::Text)};
        if (SlotTile::contrastRatio(rgbOf(look.ground), rgbOf(look.text)) >= kMinimumContrast)
            return look;
        return {fixedGround(state), Qt::black};
    }
    const QColor ground = fixedGround(state);
    // White is preferred; a ground too light to reach the minimum contrast with it gets black.
    const QColor text =
        SlotTile::contrastRatio(rgbOf(ground), 0xFFFFFF) >= kMinimumContrast ? QColor(Qt::white) : QColor(Qt::black);
    return {ground, text};
}

int SlotTileView::tileCount() const
{
    return m_board.rowCount();
}

SlotTile SlotTileView::tile(int index) const
{
    return SlotTile::of(m_board, index);
}

SlotTileView::Geometry SlotTileView::tileGeometry(int index) const
{
    const int count = tileCount();
    // An index outside the board gets an empty rectangle. The check also keeps a count of zero
    // away from the divisions in layoutFor.
    if (count <= 0 || index < 0 || index >= count)
        return Geometry();
    // Worked out once per size and count: every tile of a paint shares it.
    if (m_layout.size != size() || m_layout.count != count || m_layout.font != font())
        m_layout = layoutFor(count);
    // A copy is moved, so the cached tile stays at the origin. With 3 columns and tiles of 96 by
    // 60, index 7 is column 1, row 2, and lands at x 4 + 100 = 104, y 4 + 2 * 64 = 132.
    Geometry geometry = m_layout.tile;
    const QRect area = rect().adjusted(kGap, kGap, 0, 0);
    geometry.rect.moveTo(area.left() + (index % m_layout.columns) * (geometry.rect.width() + kGap),
                         area.top() + (index / m_layout.columns) * (geometry.rect.height() + kGap));
    return geometry;
}

SlotTileView::Layout SlotTileView::layoutFor(int count) const
{
    Layout layout;
    layout.size = size();
    layout.count = count;
    layout.font = font();
    const QRect area = rect().adjusted(kGap, kGap, 0, 0);
    // The number of columns that makes the largest tiles of about the right shape.
    double bestSize = -1;
    for (int columns = 1; columns <= count; ++columns) {
        // Rounded up, so a part-filled last row counts: 7 tiles in 3 columns need 3 rows.
        const int rows = (count + columns - 1) / columns;
        // The area already lacks the left gap, so each column pays for the gap to its right: 400
        // pixels in 4 columns give tiles of 96.
        const double width = double(area.width()) / columns - kGap;
        const double height = double(area.height()) / rows - kGap;
        // A tile is rated by the height it could have at the wanted shape. For 6 tiles in 400 by
        // 300, 2 columns rate min(196 / 1.35, 96) = 96 and 3 columns about 95.8, so 2 win. On a
        // tie the fewer columns stay.
        const double tileSize = std::min(width / kAspect, height);
        if (tileSize > bestSize) {
            bestSize = tileSize;
            layout.columns = columns;
        }
    }
    const int rows = (count + layout.columns - 1) / layout.columns;
    // At least one pixel each way, however small the widget is.
    const int width = std::max(1, area.width() / layout.columns - kGap);
    const int height = std::max(1, area.height() / rows - kGap);
    Geometry& geometry = layout.tile;
    geometry.rect = QRect(0, 0, width, height);
    // The top line holds the name and the square icon beside it, as large as the tile lets two
    // digits and the icon stand side by side; two small lines below hold the state and the time.
    const int pad = padding(height);
    geometry.linePixels = std::max(10, height * 14 / 100);
    // What is left for the top line after two small lines, each with 2 spare pixels, and three
    // paddings. A height of 100 gives lines of 14 and padding of 4, so 100 - 32 - 12 = 56.
    int pixels = std::max(8, height - 2 * (geometry.linePixels + 2) - 3 * pad);
    QFont big = font();
    big.setBold(true);
    // Shrinks the type and the icon together until both fit side by side with three paddings. It
    // ends at 8 pixels even if they still do not fit.
    for (; pixels > 8; --pixels) {
        big.setPixelSize(pixels);
        if (QFontMetrics(big).horizontalAdvance(QStringLiteral("88")) + pixels + 3 * pad <= width)
            break;
    }
    geometry.namePixels = pixels;
    geometry.verdictPixels = pixels;
    return layout;
}

void SlotTileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int index = 0; index < tileCount(); ++index)
        paintTile(painter, tileGeometry(index), tile(index));
}

void SlotTileView::paintTile(QPainter& painter, const Geometry& geometry, const SlotTile& shown) const
{
    const Colours colours = coloursFor(shown.state, palette());
    const QRect box = geometry.rect;
    painter.setPen(QPen(colours.text, 2));
    painter.setBrush(colours.ground);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);

    const int pad = padding(box.height());
    QFont big = font();
    big.setBold(true);
    big.setPixelSize(geometry.namePixels);
    painter.setFont(big);
    const QRect top(box.left() + pad, box.top() + pad, box.width() - 2 * pad, geometry.namePixels);
    // QRect's right() is the last pixel inside, hence the + 1: with right() at 95 and an icon of
    // 40, the icon covers 56 to 95.
    const QRect icon(top.right() - geometry.verdictPixels + 1, top.top(), geometry.verdictPixels,
                     geometry.verdictPixels);
    const QRect name(top.left(), top.top(), icon.left() - pad - top.left(), top.height());
    // The tiles are sized for two digits: a wider label gets smaller type, not an ellipsis.
    if (const int wide = QFontMetrics(big).horizontalAdvance(shown.name); wide > name.width()) {
        // Scaled by the ratio of room to need: 56-pixel type that is 120 wide in a space of 80
        // becomes 37. The floor of 8 can leave it too wide, and then the elided text below cuts
        // it.
        big.setPixelSize(std::max(8, geometry.namePixels * name.width() / wide));
        painter.setFont(big);
    }
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(big).elidedText(shown.name, Qt::ElideRight, name.width()));
    paintIcon(painter, icon, shown, colours.text);

    QFont small = font();
    small.setBold(true);
    small.setPixelSize(geometry.linePixels);
    painter.setFont(small);
    const QFontMetrics smallMetrics(small);
    const QRect word(top.left(), top.bottom() + pad, top.width(), geometry.linePixels + 2);
    painter.drawText(word, Qt::AlignLeft | Qt::AlignVCenter,
                     smallMetrics.elidedText(shown.stateText, Qt::ElideRight, word.width()));
    QStringList parts;
    // Empty parts are left out, so the joined line has no stray gaps.
    for (const QString* part : {&shown.elapsed, &shown.serial, &shown.detail}) {
        if (!part->isEmpty())
            parts.append(*part);
    }
    const QString last = parts.join(QStringLiteral("  "));
    const QRect line(top.left(), word.bottom() + 1, top.width(), geometry.linePixels + 2);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     smallMetrics.elidedText(last, Qt::ElideRight, line.width()));
}

void SlotTileView::paintIcon(QPainter& painter, const QRect& box, const SlotTile& shown, const QColor& colour)
{
    const double s = box.width();
    const QPointF o = box.topLeft();
    const auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    // Pen, brush and opacity change below; restoring them lets the caller draw its remaining text
    // with its own.
    painter.save();
    painter.setPen(QPen(colour, std::max(3.0, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (shown.state) {
    case SlotTile::State::Passed: {
        QPainterPath tick(at(0.15, 0.55));
        tick.lineTo(at(0.4, 0.8));
        tick.lineTo(at(0.88, 0.22));
        painter.drawPath(tick);
        break;
    }
    case SlotTile::State::Failed:
        painter.drawLine(at(0.2, 0.2), at(0.8, 0.8));
        painter.drawLine(at(0.8, 0.2), at(0.2, 0.8));
        break;
    case SlotTile::State::Running: {
        // A ring that fills as the download goes.
        const QRectF ring(at(0.15, 0.15), at(0.85, 0.85));
        painter.setOpacity(0.4);
        painter.drawEllipse(ring);
        painter.setOpacity(1.0);
        // The last character is dropped and the rest read as a number, so "45%" gives 45. Text
        // that is no number gives 0 and leaves the ring unfilled.
        const int percent = shown.stateText.chopped(1).toInt();
        // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and a negative
        // span runs clockwise. 45 percent gives -2592, which is 162 degrees.
        painter.drawArc(ring, 90 * 16, -int(360 * 16 * std::clamp(percent, 0, 100) / 100));
        break;
    }
    // The corners run top left, top right, bottom left, bottom right, so the outline crosses
    // itself in the middle.
    case SlotTile::State::Stalled:
        // An hourglass: time passes and nothing comes.
        painter.drawPolygon(QPolygonF{at(0.25, 0.15), at(0.75, 0.15), at(0.25, 0.85), at(0.75, 0.85)});
        break;
    case SlotTile::State::Interrupted:
        painter.setBrush(colour);
        painter.drawRect(QRectF(at(0.25, 0.25), at(0.75, 0.75)));
        break;
    case SlotTile::State::Idle:
        painter.drawEllipse(QRectF(at(0.3, 0.3), at(0.7, 0.7)));
        break;
    }
    painter.restore();
}

void SlotTileView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer runs only while the view is shown, so a hidden one costs no repaints.
    m_refresh.start(kRefreshMs, this);
}

void SlotTileView::hideEvent(QHideEvent* event)
{
    m_refresh.stop();
    QWidget::hideEvent(event);
}

void SlotTileView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_refresh.timerId())
        update();
    else
        QWidget::timerEvent(event);
}

void SlotTileView::onDownloadEnded(bool passed)
{
    if (passed)
        return;
    // Read at each failure, so the engineer's change holds at once.
    if (m_board.settings().readNumber(QStringLiteral("Slot_Setting"), QStringLiteral("NG_Sound"), 0) != 1)
        return;
    // A sound that was set replaces the beep.
    if (m_sound)
        m_sound();
    else
        QApplication::beep();
}
