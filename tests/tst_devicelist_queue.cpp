// The bounded queue between the engine's threads and the device list: what a storm may coalesce,
// what it must keep, and that a full queue holds the engine back instead of growing.

#include "engine/ReportQueue.h"
#include "tst_devicelist_fixture.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

DeviceStatusRecord report(int stage, int state, const QString& address, int value = 0)
{
    return makeRecord(stage, state, address, QStringLiteral("m%1").arg(value), value);
}

QList<QPair<int, int>> drain(ReportQueue& queue)
{
    std::vector<ReportQueue::Entry> taken;
    QList<QPair<int, int>> seen;
    while (queue.take(taken, 3) > 0) {
        for (const auto& entry : taken)
            seen.append({entry.record.state, entry.record.value});
    }
    return seen;
}

} // namespace

class TestDeviceListQueue : public QObject {
    Q_OBJECT
private slots:
    // The headless run prints each step with the percent it began at: it sees every report.
    void withoutCoalescingEveryReportIsKept()
    {
        ReportQueue queue([] {});
        queue.setCoalescing(false);
        for (int percent : {10, 20, 30})
            queue.push(0, report(StageBootRom, StateDownloadingData, QStringLiteral("A"), percent));
        QCOMPARE(queue.coalesced(), uint64_t(0));
        const QList<QPair<int, int>> expected{
            {StateDownloadingData, 10}, {StateDownloadingData, 20}, {StateDownloadingData, 30}};
        QCOMPARE(drain(queue), expected);
    }

    void onlySupersededProgressIsCoalesced()
    {
        int wakes = 0;
        ReportQueue queue([&] { ++wakes; });
        queue.push(0, report(StageBootRom, StateDownloadingData, QStringLiteral("A"), 10));
        queue.push(0, report(StageBootRom, StateDownloadingData, QStringLiteral("A"), 20));
        // Another device, and the same address in the other stage, are other devices.
        queue.push(0, report(StageBootRom, StateDownloadingData, QStringLiteral("B"), 5));
        queue.push(0, report(StageBootLoader, StateDownloadingData, QStringLiteral("A"), 7));
        // A change of step is news of its own: both are kept.
        queue.push(0, report(StageBootRom, StateBurningFlash, QStringLiteral("A"), 30));
        // A debug line between two progress reports keeps both.
        queue.push(0, report(StageBootRom, StateDebugLog, QStringLiteral("A"), 0));
        queue.push(0, report(StageBootRom, StateDownloadingData, QStringLiteral("A"), 40));
        queue.push(0, report(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), 100));
        queue.push(0, report(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), 100));
        QCOMPARE(wakes, 1);
        QCOMPARE(queue.coalesced(), uint64_t(1));
        const QList<QPair<int, int>> expected{{StateDownloadingData, 20},
                                              {StateDownloadingData, 5},
                                              {StateDownloadingData, 7},
                                              {StateBurningFlash, 30},
                                              {StateDebugLog, 0},
                                              {StateDownloadingData, 40},
                                              {StatePassedSuccessfully, 100},
                                              {StatePassedSuccessfully, 100}};
        QCOMPARE(drain(queue), expected);
        // Taken, a progress report can no longer be replaced; an empty queue wakes the list again.
        queue.push(0, report(StageBootRom, StateDownloadingData, QStringLiteral("A"), 50));
        QCOMPARE(wakes, 2);
        QCOMPARE(drain(queue), (QList<QPair<int, int>>{{StateDownloadingData, 50}}));
    }

    void fullQueueHoldsTheEngineBackAndLosesNothing()
    {
        ReportQueue queue([] {});
        constexpr int kReports = int(ReportQueue::kSoftCap) * 3;
        std::atomic<int> pushed{0};
        std::thread engine([&] {
            for (int i = 0; i < kReports; ++i) {
                queue.push(i, report(StageBootRom, StateDebugLog, QStringLiteral("A"), i));
                ++pushed;
            }
        });
        // Nobody takes: beyond the soft cap the engine only creeps on, a report per wait slice.
        QTRY_VERIFY(queue.size() >= ReportQueue::kSoftCap);
        QTest::qWait(200);
        QVERIFY2(pushed.load() <= int(ReportQueue::kSoftCap) + 200 / ReportQueue::kWaitSliceMs + 5,
                 QByteArray::number(pushed.load()));
        int next = 0;
        std::vector<ReportQueue::Entry> taken;
        while (next < kReports) {
            if (queue.take(taken, 500) == 0) {
                std::this_thread::yield();
                continue;
            }
            for (const auto& entry : taken)
                QCOMPARE(entry.record.value, next++);
        }
        engine.join();
        QVERIFY(queue.highWater() <= ReportQueue::kHardCap);
    }

    void releasedOrClosedQueueNeverHoldsTheEngine()
    {
        ReportQueue queue([] {});
        // Stopping: the engine's last reports are kept without waiting.
        queue.setReleased(true);
        QElapsedTimer timer;
        timer.start();
        for (std::size_t i = 0; i <= ReportQueue::kHardCap; ++i)
            QVERIFY(queue.push(0, report(StageBootRom, StateDebugLog, QStringLiteral("A"))));
        QVERIFY2(timer.elapsed() < 2000, QByteArray::number(timer.elapsed()));
        QCOMPARE(queue.size(), std::size_t(ReportQueue::kHardCap) + 1);
        // Beyond the hard cap an engine thread waits for room; closed (the list is gone), the
        // queue lets it go and refuses the report.
        queue.setReleased(false);
        std::atomic<int> result{-1};
        std::thread engine([&] { result = queue.push(0, report(StageBootRom, StateDebugLog, QStringLiteral("A"))); });
        QTest::qWait(100);
        QCOMPARE(result.load(), -1);
        queue.setClosed(true);
        engine.join();
        QCOMPARE(result.load(), 0);
    }

    void reportEventStillReachesTheList()
    {
        // Event 1025 keeps its meaning for whoever posts it.
        ViewFixture f;
        QCoreApplication::postEvent(
            f.view,
            new DeviceReportEvent(0, makeRecord(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"))));
        QCoreApplication::sendPostedEvents(f.view, DeviceReportEvent::kType);
        QCOMPARE(f.view->rowCount(), 1);
    }
};

QTEST_MAIN(TestDeviceListQueue)
#include "tst_devicelist_queue.moc"
