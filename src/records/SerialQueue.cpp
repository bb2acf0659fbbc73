/*
 * Decides which scanned serial goes to which starting download. Scans enter through submit, which
 * either reads them as slot labels or passes them on as serials; direct bindings enter through
 * bindToSlot. Both paths run the same refusal checks before anything is stored, so the list of
 * bound serials and the arrival queue share one limit and one duplicate check. takeFor empties
 * them again, looking at the bindings first. A change to what waits or to the chosen slot is
 * announced with changed().
 */
#include "records/SerialQueue.h"

#include "core/OperatorMessages.h"
#include "core/StationPolicy.h"

namespace {

constexpr char16_t kSection[] = u"Unit_Setting";

bool printable(const QString& text)
{
    for (const QChar c : text) {
        // QChar looks at one UTF-16 unit at a time, so a character outside the basic plane shows
        // up as two surrogates and is turned down. An ordinary space passes, and so does empty
        // text; callers test for empty themselves.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate ||
            category == QChar::Other_NotAssigned || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

SerialQueue::Outcome refused(MessageId id, const QStringList& arguments = {})
{
    return {false, OperatorMessages::text(id, arguments)};
}

} // namespace

SerialQueue::Settings SerialQueue::Settings::read(const QString& settingsPath)
{
    const QString section = QString::fromUtf16(kSection);
    Settings settings;
    const int mode = StationPolicy::readNumber(settingsPath, section, QStringLiteral("Scan_Mode"), 0);
    // Any number other than 1 or 2 switches scanning off, so a mistyped 3 behaves like 0.
    settings.mode = mode == 1 ? Mode::ScanThenPlug : mode == 2 ? Mode::ScanSlotThenUnit : Mode::Off;
    const QString prefix =
        StationPolicy::readText(settingsPath, section, QStringLiteral("Slot_Label_Prefix"), QString(), 64).trimmed();
    // A blank setting keeps the default prefix. An empty one would match the start of every scan,
    // and submit would then take each serial for a slot label.
    if (!prefix.isEmpty())
        settings.slotLabelPrefix = prefix;
    settings.serialPattern =
        StationPolicy::readText(settingsPath, section, QStringLiteral("Serial_Pattern"), QString(), 1024).trimmed();
    // Values outside 10 to 1000 are pulled to the nearer end: 5 becomes 10, and 5000 becomes 1000.
    settings.scanGapMs =
        qBound(10, StationPolicy::readNumber(settingsPath, section, QStringLiteral("Scan_Gap_Ms"), 50), 1000);
    return settings;
}

SerialQueue::SerialQueue(QObject* parent) : QObject(parent) {}

QString SerialQueue::configure(const Settings& settings)
{
    m_settings = settings;
    // Both the old error and the old pattern go first, so that switching to an empty pattern
    // leaves neither behind to refuse serials.
    m_strPatternError.clear();
    m_pattern = QRegularExpression();
    if (!settings.serialPattern.isEmpty()) {
        // The whole serial must match, not a part of it.
        m_pattern = QRegularExpression(QRegularExpression::anchoredPattern(settings.serialPattern));
        if (!m_pattern.isValid()) {
            m_strPatternError = OperatorMessages::text(MessageId::SerialPatternInvalid,
                                                       {settings.serialPattern, m_pattern.errorString()});
        }
    }
    // The new settings are already in place here, so a listener that hears changed() from clear()
    // reads the new mode. configured() follows it.
    if (settings.mode == Mode::Off)
        clear();
    emit configured();
    return m_strPatternError;
}

QString SerialQueue::refusal(const QString& serial) const
{
    // The order matters: a broken pattern refuses everything, and length and printability are
    // settled before the later messages quote the serial back to the operator.
    if (!m_strPatternError.isEmpty())
        return m_strPatternError;
    if (serial.size() > kMaxSerialLength)
        return OperatorMessages::text(MessageId::SerialTooLong,
                                      {QString::number(serial.size()), QString::number(kMaxSerialLength)});
    if (!printable(serial))
        return OperatorMessages::text(MessageId::SerialUnprintable);
    if (m_pattern.isValid() && !m_settings.serialPattern.isEmpty() && !m_pattern.match(serial).hasMatch())
        return OperatorMessages::text(MessageId::SerialNotMatching, {serial});
    // Queued and bound serials count together: with 40 queued and 24 bound the total is 64, and
    // the next one is refused.
    if (waitingCount() >= kMaxWaiting)
        return OperatorMessages::text(MessageId::SerialsTooMany, {QString::number(waitingCount())});
    if (isWaiting(serial))
        return OperatorMessages::text(MessageId::SerialWaitsAlready, {serial});
    return QString();
}

bool SerialQueue::isWaiting(const QString& serial) const
{
    // The comparison is exact, so "a1" and "A1" count as two different serials.
    if (m_queued.contains(serial))
        return true;
    for (const Bound& bound : m_bound) {
        if (bound.serial == serial)
            return true;
    }
    return false;
}

SerialQueue::Outcome SerialQueue::submit(const QString& text)
{
    const QString scanned = text.trimmed();
    if (scanned.isEmpty())
        return {};
    if (m_settings.mode == Mode::Off)
        return refused(MessageId::ScanningOff);
    if (m_settings.mode == Mode::ScanSlotThenUnit) {
        const QString& prefix = m_settings.slotLabelPrefix;
        if (scanned.startsWith(prefix, Qt::CaseInsensitive)) {
            bool number = false;
            // With the prefix "SLOT-", "slot-3" leaves "3" and chooses slot 3. "SLOT-" leaves
            // nothing to convert, and "SLOT-300" lies above kMaxSlot; both are refused, and a slot
            // chosen earlier stays chosen.
            const int slot = QStringView(scanned).mid(prefix.size()).toInt(&number);
            if (!number || slot < 1 || slot > kMaxSlot) {
                // Never shown whole: the label may be a 10,000-character burst.
                return refused(MessageId::SlotLabelUnknown,
                               {scanned.left(kMaxSerialLength), QString::number(kMaxSlot)});
            }
            m_nChosenSlot = slot;
            emit changed();
            return {true, OperatorMessages::text(MessageId::SlotChosen, {QString::number(slot)})};
        }
        if (m_nChosenSlot == 0)
            return refused(MessageId::SlotLabelFirst, {prefix});
        const Outcome outcome = bindToSlot(m_nChosenSlot, scanned);
        // A refused serial leaves the slot chosen, so the operator can scan again without
        // repeating the label. bindToSlot emitted changed() while the slot was still set, hence
        // the second signal once it is cleared.
        if (outcome.taken) {
            m_nChosenSlot = 0;
            emit changed();
        }
        return outcome;
    }
    if (const QString why = refusal(scanned); !why.isEmpty())
        return {false, why};
    m_queued.append(scanned);
    emit changed();
    return {true, OperatorMessages::text(MessageId::SerialTaken, {scanned})};
}

SerialQueue::Outcome SerialQueue::bindToSlot(int slot, const QString& serial)
{
    const QString scanned = serial.trimmed();
    if (m_settings.mode == Mode::Off)
        return refused(MessageId::ScanningOff);
    if (slot < 1 || slot > kMaxSlot)
        return refused(MessageId::SlotLabelUnknown, {QString::number(slot), QString::number(kMaxSlot)});
    // A slot takes one serial: a new one for the same slot replaces the one not yet used.
    QList<Bound> others = m_bound;
    others.removeIf([slot](const Bound& bound) { return bound.slot == slot; });
    // refusal() reads m_bound, so the list without this slot's entry stands in while it runs.
    // Rescanning the same serial for the slot is then no duplicate, and a replacement still fits
    // when 64 are waiting. The second swap must come before the return, or a refusal would lose
    // the old binding.
    std::swap(others, m_bound);
    const QString why = scanned.isEmpty() ? OperatorMessages::text(MessageId::SerialUnprintable) : refusal(scanned);
    std::swap(others, m_bound);
    if (!why.isEmpty())
        return {false, why};
    m_bound.removeIf([slot](const Bound& bound) { return bound.slot == slot; });
    m_bound.append({slot, scanned});
    emit changed();
    return {true, OperatorMessages::text(MessageId::SerialBoundToSlot, {scanned, QString::number(slot)})};
}

QString SerialQueue::takeFor(int slot)
{
    for (qsizetype i = 0; i < m_bound.size(); ++i) {
        // bindToSlot keeps at most one entry per slot, so the first hit is the only one.
        if (m_bound.at(i).slot == slot) {
            QString serial = m_bound.takeAt(i).serial;
            emit changed();
            return serial;
        }
    }
    // The arrival queue serves scan-then-plug alone; in the other modes a slot without a binding
    // gets an empty serial.
    if (m_settings.mode != Mode::ScanThenPlug || m_queued.isEmpty())
        return QString();
    QString serial = m_queued.takeFirst();
    emit changed();
    return serial;
}

void SerialQueue::clear()
{
    // Nothing to drop means no signal, so switching off an idle queue does not announce a change.
    if (m_queued.isEmpty() && m_bound.isEmpty() && m_nChosenSlot == 0)
        return;
    m_queued.clear();
    m_bound.clear();
    m_nChosenSlot = 0;
    emit changed();
}
