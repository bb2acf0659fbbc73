/*
 * Reads the station's work order settings and judges values against them; each check answers with
 * an operator message that is empty when the value passes. checkForStart runs checkValues, which
 * runs checkText on both values, so the first problem found is the one reported. Nothing is
 * stored: each check trims a copy of its own.
 */
#include "records/WorkOrder.h"

#include "core/StationPolicy.h"

#include <QRegularExpression>

namespace WorkOrder {

namespace {

const QString kSection = QStringLiteral("Unit_Setting");

QString fieldName(Field field)
{
    return field == Field::WorkOrder ? QStringLiteral("work order") : QStringLiteral("batch");
}

} // namespace

Settings Settings::read(const QString& settingsPath)
{
    Settings settings;
    // Any number other than 0 turns the requirement on.
    settings.required = StationPolicy::readNumber(settingsPath, kSection, QStringLiteral("Require_Work_Order"), 0) != 0;
    settings.pattern =
        StationPolicy::readText(settingsPath, kSection, QStringLiteral("Work_Order_Pattern"), QString(), 1024)
            .trimmed();
    return settings;
}

OperatorMessage checkText(Field field, const QString& value)
{
    const QString text = value.trimmed();
    // The length is taken after trimming and in UTF-16 units: 64 pass, 65 are refused.
    if (text.size() > kMaxLength)
        return OperatorMessages::message(MessageId::WorkOrderTooLong,
                                         {fieldName(field), QString::number(text.size()), QString::number(kMaxLength)});
    // A tab or line break would split the unit's row in every export and trace.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return OperatorMessages::message(MessageId::WorkOrderUnprintable, {fieldName(field)});
    }
    return {};
}

OperatorMessage checkValues(const Settings& settings, const QString& workOrder, const QString& batch)
{
    // Tested before the values, so a pattern that does not compile is reported even when the work
    // order is empty.
    if (const QRegularExpression pattern(settings.pattern); !pattern.isValid())
        return OperatorMessages::message(MessageId::WorkOrderPatternInvalid, {settings.pattern, pattern.errorString()});
    if (OperatorMessage bad = checkText(Field::WorkOrder, workOrder); !bad.isEmpty())
        return bad;
    if (OperatorMessage bad = checkText(Field::Batch, batch); !bad.isEmpty())
        return bad;
    const QString text = workOrder.trimmed();
    if (text.isEmpty() || settings.pattern.isEmpty())
        return {};
    // Anchored, as match() alone is content with a part: \d{4} would accept 12345 on its first
    // four digits.
    const QRegularExpression whole(QRegularExpression::anchoredPattern(settings.pattern));
    if (!whole.match(text).hasMatch())
        return OperatorMessages::message(MessageId::WorkOrderNotMatching, {text, settings.pattern});
    return {};
}

OperatorMessage checkForStart(const Settings& settings, const QString& workOrder, const QString& batch)
{
    if (OperatorMessage bad = checkValues(settings, workOrder, batch); !bad.isEmpty())
        return bad;
    // A work order of spaces only counts as missing.
    if (settings.required && workOrder.trimmed().isEmpty())
        return OperatorMessages::message(MessageId::WorkOrderRequired);
    return {};
}

} // namespace WorkOrder
