/*
 * Translates engine report values into what a device row does and shows. stepFor sorts a state
 * into the kind of handling it needs, and barOutcomeFor and showsIdleIcon refine that for the
 * progress bar and icon; the remaining functions build the row's texts. Nothing here keeps state,
 * so results depend on the arguments and, for some texts, on OperatorMessages.
 */
#include "engine/DeviceReportRules.h"

#include "core/OperatorMessages.h"

#include <cstdint>

namespace DeviceReportRules {

Step stepFor(int32_t state)
{
    switch (state) {
    case StateConnectionEstablishing:
        return Step::Connection;
    case StateDownloadingData:
    case StateAbortProcess:
    case StatePassedSuccessfully:
    case StateBurningFlash:
    case StateErasingAllFlash:
        return Step::Progress;
    case StateDebugLog:
        return Step::DebugLine;
    case StateBurningFlashError:
        return Step::BurningFlashError;
    default:
        // States not listed, unknown numbers from the engine included, ask for no step.
        return Step::None;
    }
}

BarOutcome barOutcomeFor(int32_t state)
{
    switch (state) {
    case StatePassedSuccessfully:
        return BarOutcome::Passed;
    case StateAbortProcess:
        return BarOutcome::Aborted;
    default:
        return BarOutcome::Running;
    }
}

bool showsIdleIcon(int32_t state)
{
    return state == StateAbortProcess || state == StatePassedSuccessfully || state == StateUsbRemove;
}

QString fieldText(const char16_t* field, std::size_t capacity)
{
    return fieldView(field, capacity).toString();
}

namespace {

constexpr QStringView kStatusPrefix = u"proc message:";

QStringView stateNameView(int32_t state)
{
    // The state comes from the engine unchecked and indexes the table directly, so both ends are
    // tested; outside it the name is empty.
    if (state < 0 || state >= static_cast<int32_t>(std::size(kStateNameTable)))
        return {};
    return QStringView(kStateNameTable[state].name);
}

} // namespace

QString stateName(int32_t state)
{
    return stateNameView(state).toString();
}

QString progressText(int32_t value, int32_t state)
{
    // Made for every progress report a bar shows, so built in one go rather than by arg().
    const QString number = QString::number(value);
    // With an unknown state the text simply ends after "State:", as in "Progress: 50%    State:".
    const QStringView name = stateNameView(state);
    constexpr QStringView head = u"Progress: ";
    constexpr QStringView middle = u"%    State:";
    QString text;
    text.reserve(head.size() + number.size() + middle.size() + name.size());
    text.append(head).append(number).append(middle).append(name);
    return text;
}

QString statusText(QStringView message)
{
    QString text;
    text.reserve(kStatusPrefix.size() + message.size());
    text.append(kStatusPrefix).append(message);
    return text;
}

bool isStatusText(const QString& status, QStringView message)
{
    // Compares without building the full text. The length test comes first, so a status shorter
    // than the prefix is never sliced.
    return status.size() == kStatusPrefix.size() + message.size() && status.startsWith(kStatusPrefix) &&
           QStringView(status).sliced(kStatusPrefix.size()) == message;
}

QString debugLogText(const QString& message)
{
    return QStringLiteral("Target Debug Message : \\") + message + QLatin1Char('\\');
}

QString stalledText(qint64 seconds)
{
    return OperatorMessages::text(MessageId::DeviceStalled, {QString::number(seconds)});
}

QString interruptedText()
{
    return OperatorMessages::text(MessageId::DeviceInterrupted);
}

QString burningFlashText(int deviceNumber, const QString& address, const QString& message, int32_t errorCode)
{
    // The unsigned cast prints the 32-bit pattern: -1 reads "ffffffff", not "-1".
    const QString code = QString::number(static_cast<uint32_t>(errorCode), 16);
    // Number 0 stands for a device without a number, so that message leaves it out.
    if (deviceNumber == 0)
        return OperatorMessages::text(MessageId::BurningFlashErrorUnnumbered, {address, message, code});
    return OperatorMessages::text(MessageId::BurningFlashError,
                                  {QString::number(deviceNumber), address, message, code});
}

QString portName(int rowIndex, bool chinese)
{
    return (chinese ? QStringLiteral("设备 %1") : QStringLiteral("Device %1")).arg(rowIndex + 1);
}

QString elapsedText(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    // Whole days are dropped: 90061 seconds leave 3661 and read "01:01:01".
    const int64_t withinDay = seconds % 86400;
    return QString::asprintf("%02d:%02d:%02d", static_cast<int>(withinDay / 3600),
                             static_cast<int>(withinDay / 60 % 60), static_cast<int>(withinDay % 60));
}

int64_t elapsedSeconds(int64_t now, int64_t start)
{
    int64_t elapsed = 0;
    // The difference can overflow only upwards for a negative start and only downwards otherwise,
    // so the sign of start picks the limit. A start of INT64_MIN with now at 0 gives INT64_MAX;
    // elapsedText turns negative results into "00:00:00".
    if (__builtin_sub_overflow(now, start, &elapsed))
        return start < 0 ? INT64_MAX : INT64_MIN;
    return elapsed;
}

} // namespace DeviceReportRules
