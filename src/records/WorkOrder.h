#pragma once

#include "core/OperatorMessages.h"

#include <QString>

// The work order (and batch) a station's units are made for: what [Unit_Setting] asks of it and
// whether a value the operator or a script gave may be used. Core logic for the package form's
// dialog, the File menu and the run without a window; the station keeps the values themselves.
namespace WorkOrder {

inline constexpr qsizetype kMaxLength = 64;

struct Settings {
    // [Unit_Setting] Require_Work_Order=1: no Start without a work order.
    bool required = false;
    // [Unit_Setting] Work_Order_Pattern, matched against the whole work order; empty: any text.
    QString pattern;

    static Settings read(const QString& settingsPath);
};

// Which of the two values a message is about.
enum class Field { WorkOrder, Batch };

// Why a typed or given value cannot be kept (too long, a control character); empty when it can.
// The value is taken trimmed.
OperatorMessage checkText(Field field, const QString& value);

// Why a Start may not run with this work order and batch under these settings (the pattern does
// not compile, a work order is needed and missing, the work order does not match); empty when it
// may. A work order given where none is needed must still fit the pattern: it goes on every unit.
OperatorMessage checkForStart(const Settings& settings, const QString& workOrder, const QString& batch);

// The same, leaving out what only a Start cares about: for values set between runs, when no work
// order is needed and an empty one means none.
OperatorMessage checkValues(const Settings& settings, const QString& workOrder, const QString& batch);

} // namespace WorkOrder
