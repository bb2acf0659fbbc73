/*
 * Turns one row of the device board into the plain values a station tile shows, and measures how
 * well two colours stand apart. SlotTile::of copies the row's texts, maps the board's bar look to
 * a tile state and only then builds the state text, since both the percent and the word depend on
 * that state.
 */
#include "session/SlotTile.h"

#include "engine/DeviceReportRules.h"
#include "session/DeviceBoard.h"

#include <algorithm>
#include <cmath>

SlotTile SlotTile::of(const DeviceBoard& board, int index)
{
    const DeviceBoard::Row& row = board.row(index);
    SlotTile tile;
    tile.slot = board.slotOf(row.deviceNumber);
    tile.name = tile.slot == 0 ? QStringLiteral("0") : board.slotName(tile.slot);
    tile.detail = row.note;
    tile.serial = board.lastSerial(row.deviceNumber);
    tile.elapsed = row.time;
    switch (board.barLook(index)) {
    case DeviceBoard::BarLook::Passed:
        tile.state = State::Passed;
        break;
    case DeviceBoard::BarLook::Aborted:
        tile.state = State::Failed;
        break;
    case DeviceBoard::BarLook::Stalled:
        tile.state = State::Stalled;
        break;
    case DeviceBoard::BarLook::Interrupted:
        tile.state = State::Interrupted;
        break;
    case DeviceBoard::BarLook::Running:
        // A row no download has reached yet, or whose device went: nothing runs there.
        tile.state = row.downloading && row.connectedIcon ? State::Running : State::Idle;
        break;
    }
    // The row's own time wins; the board's running time fills in only while a download runs and
    // the row has none.
    if (tile.state == State::Running && tile.elapsed.isEmpty())
        tile.elapsed = board.runningTime(index);
    tile.stateText = tile.state == State::Running ? QStringLiteral("%1%").arg(board.barPosition(index))
                                                  : stateWord(tile.state, board.chinese());
    return tile;
}

QString SlotTile::stateWord(State state, bool chinese)
{
    switch (state) {
    case State::Passed:
        return chinese ? QStringLiteral("成功") : QStringLiteral("passed");
    case State::Failed:
        return chinese ? QStringLiteral("失败") : QStringLiteral("failed");
    case State::Running:
        return chinese ? QStringLiteral("下载中") : QStringLiteral("running");
    case State::Stalled:
        return chinese ? QStringLiteral("停滞") : QStringLiteral("stalled");
    case State::Interrupted:
        return chinese ? QStringLiteral("已中断") : QStringLiteral("interrupted");
    // Leaves the switch for the return below it, which also answers for a value outside the enum.
    case State::Idle:
        break;
    }
    return chinese ? QStringLiteral("空闲") : QStringLiteral("idle");
}

double SlotTile::contrastRatio(uint32_t first, uint32_t second)
{
    // Undoes the sRGB curve for each channel, then weighs the three by how bright they look. The
    // mask in channel lets the caller pass the shifted colour whole: for 0x112233, the shift by 8
    // gives 0x1122 and the mask leaves 0x22.
    const auto luminance = [](uint32_t rgb) {
        const auto channel = [](uint32_t value) {
            const double c = double(value & 0xFF) / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
    };
    const double a = luminance(first);
    const double b = luminance(second);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}
