#pragma once

#include "session/SlotTile.h"

#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QWidget>

#include <functional>

class DeviceBoard;

// The station view: the device list as a grid of large tiles, one per row of the board (a taught
// slot has its row from the start), read from a few metres away. Each tile shows the slot's name,
// its state as icon, word and colour, and the time. Nothing in it needs a double-click. It only
// reads the board, so the list and the tiles can take turns. Owned by the main frame's device
// panel.
class SlotTileView : public QWidget {
    Q_OBJECT
public:
    explicit SlotTileView(DeviceBoard& board, QWidget* parent = nullptr);

    struct Colours {
        QColor ground;
        QColor text;
    };
    // The colours of a state's tile under the palette of the look in use.
    static Colours coloursFor(SlotTile::State state, const QPalette& palette);

    // Where a tile is painted, and how high its name and its verdict (icon) are.
    struct Geometry {
        QRect rect;
        int namePixels = 0;
        int verdictPixels = 0;
        int linePixels = 0;
    };
    int tileCount() const;
    Geometry tileGeometry(int index) const;
    SlotTile tile(int index) const;

    // [Slot_Setting] NG_Sound=1: a sound on each failed download. The sound is a seam for tests.
    void setSound(std::function<void()> sound) { m_sound = std::move(sound); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Layout {
        QSize size;
        int count = 0;
        QFont font;
        int columns = 1;
        // The first tile's geometry; the others are the same size, moved.
        Geometry tile;
    };
    Layout layoutFor(int count) const;
    void onDownloadEnded(bool passed);
    void paintTile(QPainter& painter, const Geometry& geometry, const SlotTile& tile) const;
    static void paintIcon(QPainter& painter, const QRect& box, const SlotTile& tile, const QColor& colour);

    DeviceBoard& m_board;
    // The tiles move with the reports at a pace the eye can follow, whatever the storm.
    QBasicTimer m_refresh;
    std::function<void()> m_sound;
    mutable Layout m_layout;
};
