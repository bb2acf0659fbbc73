/*
 * Polls the recorder four times a second and turns its queued health changes and newly dropped
 * downloads into lines, each logged and then emitted.
 */
#include "records/RecordsHealthWatch.h"

#include "core/OperatorMessages.h"
#include "logging/CLog.h"
#include "records/Recorder.h"

RecordsHealthWatch::RecordsHealthWatch(Recorder& recorder, QObject* parent) : QObject(parent), m_recorder(recorder)
{
    connect(&m_timer, &QTimer::timeout, this, &RecordsHealthWatch::poll);
    m_timer.start(250);
}

QString RecordsHealthWatch::statusText() const
{
    return Recorder::healthText(m_recorder.health());
}

void RecordsHealthWatch::poll()
{
    // Taking the changes also starts the line sender after a late file open, so polling matters
    // even with no listener.
    for (const Recorder::Health& change : m_recorder.takeHealthChanges()) {
        tell(change.writing ? OperatorMessages::text(MessageId::RecordsWrittenAgain) : Recorder::healthText(change),
             change.writing);
    }
    const qint64 dropped = m_recorder.unitsDropped();
    // The count is a running total, so only its growth is told: totals of 5, then 8, give lines
    // for 5 and 3.
    if (dropped > m_nDroppedTold) {
        tell(OperatorMessages::text(MessageId::RecordsDropped, {QString::number(dropped - m_nDroppedTold)}), false);
        m_nDroppedTold = dropped;
    }
}

void RecordsHealthWatch::closed()
{
    // Tells pending changes first, so the line about units left behind comes last.
    poll();
    m_timer.stop();
    const qint64 left = m_recorder.unitsLeftAtClose();
    if (left == 0)
        return;
    const Recorder::Health health = m_recorder.health();
    tell(OperatorMessages::text(MessageId::RecordsLeftAtClose, {QString::number(left), health.reason}), false);
}

void RecordsHealthWatch::tell(const QString& line, bool writing)
{
    CLog::Log(0, line);
    emit changed(line, writing);
}
