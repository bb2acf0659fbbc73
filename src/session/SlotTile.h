#pragma once

#include <QString>

#include <cstdint>

class DeviceBoard;

// What one tile of the station view shows of a board's row, without a pixel: the slot's name,
// its state as a word (and, running, a percent), and the time. The tile's colour and icon follow
// the state, so no state is told by colour alone. A failed tile stays failed until the slot's
// next download begins, as the row's bar does.
struct SlotTile {
    enum class State : uint8_t { Idle, Running, Passed, Failed, Stalled, Interrupted };

    // 0 for a port a locked map has no slot for.
    int slot = 0;
    // The slot's label, or its number; "0" for an unmapped port.
    QString name;
    State state = State::Idle;
    // "passed", "failed", "57%", "stalled", "interrupted" or "idle".
    QString stateText;
    // The unmapped port's address, or the board's note about the unit; may be empty.
    QString detail;
    // The unit's serial, when the records know it.
    QString serial;
    QString elapsed;

    static SlotTile of(const DeviceBoard& board, int row);
    static QString stateWord(State state, bool chinese);

    // The contrast ratio of two sRGB colours (0xRRGGBB), 1 to 21: text needs 4.5 on its ground.
    static double contrastRatio(uint32_t first, uint32_t second);
};
