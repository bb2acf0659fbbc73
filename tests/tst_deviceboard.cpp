// The device board alone: what each report decides, on Qt Core without a window.

#include "engine/DeviceReportRules.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/SerialQueue.h"
#include "session/DeviceBoard.h"
#include "session/DeviceNumbering.h"
#include "session/SlotTeacher.h"
#include "support/BoardSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A board with its settings in memory, clocks the test sets, and what it emits recorded.
class BoardFixture {
public:
    // Takes a copy of the stored values, then hands the board a settings object that points at
    // this copy, so whatever the board saves can be read back from `settings`. The callbacks and
    // slots capture `this`, so a fixture must stay where it was built and not be moved.
    explicit BoardFixture(const MemorySettings::Values& stored = {}, Recorder* recorder = nullptr) : settings(stored)
    {
        // The clocks and the language are passed as callbacks rather than values. A test can
        // change `now`, `steadyMs`, `localTime` or `chinese` between two reports and the board
        // sees the new value the next time it asks.
        DeviceBoard::Dependencies deps;
        deps.recorder = recorder;
        deps.chinese = [this] { return chinese; };
        deps.log = [this](int device, const QString& text) { log.append({device, text}); };
        deps.settings = std::make_unique<MemorySettings>(&settings);
        deps.deviceClock = [this] { return now; };
        deps.monotonicMs = [this] { return steadyMs; };
        deps.localTime = [this] { return localTime; };
        board = std::make_unique<DeviceBoard>(std::move(deps));
        // The board is both sender and context of these connections, so they end with it. Reports
        // are handled on the test's own thread, so the lists are filled by the time `post`
        // returns.
        QObject::connect(board.get(), &DeviceBoard::totalsChanged, board.get(), [this](int downloads, int successes) {
            totals.append({downloads, successes});
        });
        QObject::connect(board.get(), &DeviceBoard::flashError, board.get(),
                         [this](const QString& text) { flashErrors.append(text); });
        QObject::connect(board.get(), &DeviceBoard::downloadEnded, board.get(),
                         [this](const DeviceBoard::Ended& end) { ended.append(end); });
        // Comes after the connections, so that anything emitted while the stored port lists turn
        // into rows is recorded too. With no stored values the board starts without rows, which is
        // why many tests can take `row(0)` as their first device.
        board->applyPortLists();
    }

    // Builds one report and hands it straight to the board. `value` is the percentage for progress
    // states and the error code for a flash error. `startTime` is in the same seconds as `now`, so
    // a test that ends a download passes `f.now - 83` to get 83 elapsed seconds.
    void post(int stage, int state, const QString& address, const QString& message = QString(), int value = 0,
              int64_t startTime = 0)
    {
        board->handleReport(makeRecord(stage, state, address, message, value, startTime));
    }
    const DeviceBoard::Row& row(int index) const { return board->row(index); }

    // Declared before `board`, as are the clocks and the language flag, so they exist before the
    // board first asks for them and are destroyed after it.
    MemorySettings::Values settings;
    bool chinese = false;
    // Wall clock in seconds, set against a report's start time to get the elapsed time. It is
    // separate from `steadyMs`, which the stall check reads, so moving one leaves the other's
    // results alone.
    int64_t now = 1'700'000'000;
    qint64 steadyMs = 0;
    // The single-digit hour, minute, second and month are useful: the statistics test shows them
    // written without padding, as `9:5:7 3/14/2013`.
    QDateTime localTime = QDateTime(QDate(2013, 3, 14), QTime(9, 5, 7));
    std::unique_ptr<DeviceBoard> board;
    QList<QPair<int, QString>> log;
    QList<QPair<int, int>> totals;
    QStringList flashErrors;
    QList<DeviceBoard::Ended> ended;
};

} // namespace

// Qt Test runs each private slot as one test, except that a slot ending in `_data` fills the table
// for the slot of the same name, which then runs once per table row. Tests build their own fixture
// or numbering, so no state passes from one to the next and they can be run singly.
class TestDeviceBoard : public QObject {
    Q_OBJECT
private slots:
    // ---- numbering, without a window ----

    void numberingPerStage()
    {
        // A number belongs to a pair of stage and address. A known pair gets its old number back
        // with `isNew` false, so a device that reconnects does not use up a new number.
        DeviceNumbering numbering;
        QCOMPARE(numbering.connect(StageBootRom, QStringLiteral("A")).deviceNumber, 1);
        QCOMPARE(numbering.connect(StageBootRom, QStringLiteral("B")).deviceNumber, 2);
        const auto again = numbering.connect(StageBootRom, QStringLiteral("A"));
        QCOMPARE(again.deviceNumber, 1);
        QVERIFY(!again.isNew);
        // The same address in the other stage is numbered afresh.
        QCOMPARE(numbering.connect(StageBootLoader, QStringLiteral("A")).deviceNumber, 1);
        // Looking up does not number anything: an address known only in the boot-ROM stage yields
        // 0 for the boot loader, and 0 is the answer for "no device" throughout these tests.
        QCOMPARE(numbering.find(StageBootLoader, QStringLiteral("B")), 0);
        // Addresses compare exactly.
        QCOMPARE(numbering.find(StageBootRom, QStringLiteral("a")), 0);
        // Stages other than the two known ones are refused with 0 on connecting as well as on
        // lookup, so callers must treat 0 as "not numbered" and not as a row.
        QCOMPARE(numbering.connect(3, QStringLiteral("A")).deviceNumber, 0);
        QCOMPARE(numbering.find(0, QStringLiteral("A")), 0);
    }

    void bootLoaderFirstRaisesTheBootRomCounter()
    {
        // Numbering a boot loader as 1 lifts the boot-ROM counter to 1 as well, so the next
        // boot-ROM address becomes 2. Without that, a different device would get number 1 and
        // share the boot loader's row.
        DeviceNumbering numbering;
        QCOMPARE(numbering.connect(StageBootLoader, QStringLiteral("B")).deviceNumber, 1);
        QCOMPARE(numbering.counter(StageBootRom), 1);
        QCOMPARE(numbering.connect(StageBootRom, QStringLiteral("A")).deviceNumber, 2);
        // Port lists do not raise the other stage's counter.
        DeviceNumbering stored;
        // Loading a list returns the new number, or 0 when the address is already there, so a
        // duplicate entry in the settings neither takes a number nor moves the first one.
        QCOMPARE(stored.addFromPortList(StageBootLoader, QStringLiteral("B")), 1);
        QCOMPARE(stored.counter(StageBootRom), 0);
        QCOMPARE(stored.addFromPortList(StageBootLoader, QStringLiteral("B")), 0);
    }

    void portListReadsOnlyTheCountedKeys()
    {
        // Saved with gaps: device numbers 1 and 3, count 2. Only keys 1 and 2 are read.
        MemorySettings::Values values{{{kBootRom, kCount}, QStringLiteral("2")},
                                      {{kBootRom, portKey(1)}, QStringLiteral("A")},
                                      {{kBootRom, portKey(3)}, QStringLiteral("C")}};
        MemorySettings store(&values);
        int count = 0;
        // The result stops at the last key that holds an address, while `count` reports the stored
        // total. Here key 2 is counted but absent, so the list has one entry and the count is
        // still 2.
        QCOMPARE(DeviceNumbering::readPortList(store, StageBootRom, &count), QStringList{QStringLiteral("A")});
        QCOMPARE(count, 2);
        // `count` still holds 2 from the call before, so this also shows that a stage with no
        // stored total sets it to 0 rather than leaving it alone.
        QCOMPARE(DeviceNumbering::readPortList(store, StageBootLoader, &count), QStringList());
        QCOMPARE(count, 0);
    }

    void portListWithADamagedTotalStartsAtOnce()
    {
        // A total of two billion must not mean two billion reads; keys are taken in number order,
        // and only as the writer names them.
        MemorySettings::Values values{{{kBootRom, kCount}, QStringLiteral("2000000000")},
                                      {{kBootRom, QStringLiteral("1500000000_USB_PortAddress")}, QStringLiteral("Z")},
                                      {{kBootRom, QStringLiteral("01_USB_PortAddress")}, QStringLiteral("X")},
                                      {{kBootRom, portKey(2)}, QStringLiteral("B")}};
        MemorySettings store(&values);
        int count = 0;
        // Key 1 is missing, so an empty entry holds its place and B stays second. The far key
        // 1500000000 is within the total, but its address follows directly as the third entry,
        // without over a billion empty ones between. The key written `01` is ignored, since the
        // writer does not pad numbers.
        QCOMPARE(DeviceNumbering::readPortList(store, StageBootRom, &count),
                 (QStringList{QString(), QStringLiteral("B"), QStringLiteral("Z")}));
        // The damaged total is handed back as stored. A caller must not use it as the length of
        // the list, which has three entries here.
        QCOMPARE(count, 2000000000);
    }

    void portListWritesEveryAddressUnderItsNumber()
    {
        DeviceNumbering numbering;
        numbering.connect(StageBootRom, QStringLiteral("A"));
        numbering.connect(StageBootRom, QStringLiteral("B"));
        numbering.connect(StageBootLoader, QStringLiteral("C"));
        // Key 7 lies above the two addresses written. Writing leaves it in place, and it does no
        // harm, because reading stops at the stored count of 2.
        MemorySettings::Values values{{{kBootRom, portKey(7)}, QStringLiteral("old")}};
        MemorySettings store(&values);
        numbering.writePortList(store, StageBootRom);
        numbering.writePortList(store, StageBootLoader);
        // The whole map is compared, so a surplus key fails the test as surely as a missing one. A
        // and B are 1 and 2 of the boot ROM, and C is 1 of the boot loader, because each stage
        // writes under its own group with its own count.
        const MemorySettings::Values expected{
            {{kBootRom, kCount}, QStringLiteral("2")},     {{kBootRom, portKey(1)}, QStringLiteral("A")},
            {{kBootRom, portKey(2)}, QStringLiteral("B")}, {{kBootRom, portKey(7)}, QStringLiteral("old")},
            {{kBootLoader, kCount}, QStringLiteral("1")},  {{kBootLoader, portKey(1)}, QStringLiteral("C")}};
        QCOMPARE(values, expected);
    }

    // A boot loader numbered first leaves the boot-ROM stage with 2, 3 and 4 only; a total of 3
    // lost key 4 at the next start, and stale keys under the unused numbers came back as devices.
    void portListReadsBackEveryAddressWithItsNumber()
    {
        // L1 takes boot-loader number 1 and lifts the boot-ROM counter to 1, so R2, R3 and R4
        // become 2, 3 and 4. No boot-ROM address ever has number 1, which is the gap this test is
        // about.
        DeviceNumbering numbering;
        numbering.connect(StageBootLoader, QStringLiteral("L1"));
        for (const QString& address : {QStringLiteral("R2"), QStringLiteral("R3"), QStringLiteral("R4")})
            numbering.connect(StageBootRom, address);
        numbering.connect(StageBootLoader, QStringLiteral("L2"));
        MemorySettings::Values values{{{kBootRom, portKey(1)}, QStringLiteral("stale")}};
        MemorySettings store(&values);
        numbering.writePortList(store, StageBootRom);
        numbering.writePortList(store, StageBootLoader);
        // The total is the highest number, 4, and not the three addresses in use. With 3, a reader
        // would stop before R4.
        QCOMPARE(values.value({kBootRom, kCount}), QStringLiteral("4"));
        // The unused number 1 must read back as empty, so writing has to get rid of the stale
        // value there. Key 1 is within the total, and the old address would otherwise return as a
        // device.
        QCOMPARE(values.value({kBootRom, portKey(1)}), QString());

        // Plays a program start: a fresh numbering is fed the lists in the order they are read.
        // The empty entry for number 1 has to be passed on too, since it is what keeps R2 at 2.
        // Comparing the whole address lists catches any shift by one.
        DeviceNumbering restarted;
        for (const int stage : {int(StageBootRom), int(StageBootLoader)}) {
            for (const QString& address : DeviceNumbering::readPortList(store, stage))
                restarted.addFromPortList(stage, address);
            QCOMPARE(restarted.addresses(stage), numbering.addresses(stage));
        }
    }

    // ---- texts ----

    void elapsedText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("83 seconds") << qint64(83) << QStringLiteral("00:01:23");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        QTest::newRow("last second of a day") << qint64(86399) << QStringLiteral("23:59:59");
        // 86400 + 3600 + 83 is one day, one hour, one minute and 23 seconds. The day is dropped
        // and not carried into the hours, so the text is `01:01:23` and not `25:01:23`.
        QTest::newRow("whole days dropped") << qint64(86400 + 3600 + 83) << QStringLiteral("01:01:23");
        // Negative times are shown as zero. This is the text only: the number behind it may stay
        // negative, as `stepBackClockHoldsAPassAtZeroButNotAFailure` shows for a failure.
        QTest::newRow("clock stepped back") << qint64(-5) << QStringLiteral("00:00:00");
    }
    void elapsedText()
    {
        // The column types must match those declared in the table exactly, hence the `qint64(...)`
        // around each value there.
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(DeviceReportRules::elapsedText(seconds), text);
    }

    void reportTexts()
    {
        using namespace DeviceReportRules;
        // The percentage is printed as it came, with no clamping, so a report of -1 reads `-1%`.
        QCOMPARE(progressText(42, StateBurningFlash), QStringLiteral("Progress: 42%    State:Burning Flash"));
        QCOMPARE(progressText(-1, StateErasingAllFlash), QStringLiteral("Progress: -1%    State:Erasing All Flash"));
        // Device messages can hold anything, `%1` and `%s` included, and must come through
        // unchanged. Building these texts with chained `QString::arg` calls would risk a marker
        // inside the message being replaced by a later argument.
        QCOMPARE(statusText(QStringLiteral("50%1 done")), QStringLiteral("proc message:50%1 done"));
        QCOMPARE(debugLogText(QStringLiteral("boot ok")), QStringLiteral("Target Debug Message : \\boot ok\\"));
        // The code is printed as an unsigned 32-bit hexadecimal number, so -2 becomes
        // `0xfffffffe`. Device number 0, used for a device that is not on the board, leaves the
        // number out and gives `Device :`.
        QCOMPARE(burningFlashText(3, QStringLiteral("USB/1-2"), QStringLiteral("nand %s"), -2),
                 QStringLiteral("Device 3:USB/1-2 burning flash error: nand %s Error Code is:0xfffffffe"));
        QCOMPARE(burningFlashText(0, QStringLiteral("USB/9"), QStringLiteral("bad block"), 0x1f),
                 QStringLiteral("Device :USB/9 burning flash error: bad block Error Code is:0x1f"));
        // Takes a row index counted from 0 and shows it counted from 1, so index 11 is device 12.
        QCOMPARE(portName(0, false), QStringLiteral("Device 1"));
        QCOMPARE(portName(11, true), QStringLiteral("设备 12"));
    }

    // ---- the board ----

    void reportStates_data()
    {
        // One row per state. Each run sends value 42 and a start 83 seconds ago, so the expected
        // texts differ through the state alone. A `look` of -1 means that the report must leave
        // the bar untouched, and then `barText` and `position` are not compared.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("connectedIcon");
        QTest::addColumn<int>("look");
        QTest::addColumn<QString>("barText");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("successes");
        // The `look` column is declared as `int`, so the enum values are cast. Plain string
        // literals are fine for the `QString` columns, as Qt Test reads them as UTF-8.
        const int running = int(DeviceBoard::BarLook::Running);
        QTest::newRow("5 downloading") << 5 << true << running << "Progress: 42%    State:Downloading Data" << 42 << ""
                                       << 0 << 0;
        QTest::newRow("11 burning") << 11 << true << running << "Progress: 42%    State:Burning Flash" << 42 << "" << 0
                                    << 0;
        QTest::newRow("14 erasing") << 14 << true << running << "Progress: 42%    State:Erasing All Flash" << 42 << ""
                                    << 0 << 0;
        // An ended download sets the bar to 100 whatever value the report carries, so the 42 sent
        // with it does not show. Both endings count as a download, but only the pass counts as a
        // success.
        QTest::newRow("8 passed") << 8 << false << int(DeviceBoard::BarLook::Passed) << "成 功" << 100 << "00:01:23"
                                  << 1 << 1;
        QTest::newRow("6 aborted") << 6 << false << int(DeviceBoard::BarLook::Aborted) << "失 败" << 100 << "00:01:23"
                                   << 1 << 0;
        // The bar stays as the connection left it.
        QTest::newRow("9 removed") << 9 << false << -1 << "" << 0 << "" << 0 << 0;
        QTest::newRow("10 debug line") << 10 << true << -1 << "" << 0 << "" << 0 << 0;
        QTest::newRow("3 other") << 3 << true << -1 << "" << 0 << "" << 0 << 0;
        QTest::newRow("254 unnamed") << 254 << true << -1 << "" << 0 << "" << 0 << 0;
        // Unnamed and out-of-range states still reach the row: the status text changes and the
        // icon stays connected, but neither the bar nor the totals move.
        QTest::newRow("77 outside the table") << 77 << true << -1 << "" << 0 << "" << 0 << 0;
    }
    void reportStates()
    {
        QFETCH(int, state);
        QFETCH(bool, connectedIcon);
        QFETCH(int, look);
        QFETCH(QString, barText);
        QFETCH(int, position);
        QFETCH(QString, time);
        QFETCH(int, downloads);
        QFETCH(int, successes);
        BoardFixture f;
        // The device has to be known first, since a report for an address without a number changes
        // no row.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("USB/1-1"), QStringLiteral("hello"));
        QVERIFY(f.row(0).connectedIcon);
        // Takes away the changes made by the connection. Without this step, the flags read below
        // would mix the connection's changes with those of the state under test.
        f.board->takeChanges([](int, const DeviceBoard::Row&, uint8_t) {});
        f.post(StageBootRom, state, QStringLiteral("USB/1-1"), QStringLiteral("step"), 42, f.now - 83);

        uint8_t changes = 0;
        f.board->takeChanges([&](int, const DeviceBoard::Row&, uint8_t taken) { changes = taken; });
        // Looks at the Bar flag itself and not only at the resulting bar, so a needless repaint of
        // an unchanged bar would fail as well.
        QCOMPARE((changes & DeviceBoard::Row::Bar) != 0, look >= 0);
        QCOMPARE(f.row(0).connectedIcon, connectedIcon);
        if (look >= 0) {
            QCOMPARE(int(f.board->barLook(0)), look);
            QCOMPARE(f.board->barText(0), barText);
            QCOMPARE(f.board->barPosition(0), position);
        }
        QCOMPARE(f.row(0).time, time);
        // Every state in the table sets the status line from its message, including those that do
        // not touch the bar.
        QCOMPARE(f.row(0).status, QStringLiteral("proc message:step"));
        QCOMPARE(f.board->statistics().downloadCount(), downloads);
        QCOMPARE(f.board->statistics().successCount(), successes);
        // Only passes add to the success time. The aborted download also ran 83 seconds, but
        // leaves the sum at 0.
        QCOMPARE(f.board->statistics().successSeconds(), successes == 1 ? 83 : 0);
        QList<QPair<int, int>> posted;
        if (downloads > 0)
            posted.append({downloads, successes});
        // `totalsChanged` must come exactly once for an ended download and not at all for other
        // states, so the list has one entry or none.
        QCOMPARE(f.totals, posted);
        QCOMPARE(f.ended.size(), downloads);
        if (downloads > 0) {
            QCOMPARE(f.ended.first().deviceNumber, 1);
            QCOMPARE(f.ended.first().passed, successes == 1);
            QCOMPARE(f.ended.first().elapsedSeconds, 83);
            // A pass ends with an empty message even though the report said `step`. Only a failure
            // hands its text on as the reason.
            QCOMPARE(f.ended.first().message, successes == 1 ? QString() : QStringLiteral("step"));
        }
    }

    void stepBackClockHoldsAPassAtZeroButNotAFailure()
    {
        BoardFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        // Both reports carry a start 30 seconds in the future, as happens when the clock is set
        // back during a download. The pass is held at 0, so that it cannot pull the summed success
        // time below zero, while the failure passes on the raw -30. The row's text shows zero for
        // the failure all the same.
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QString(), 0, f.now + 30);
        f.post(StageBootRom, StateAbortProcess, QStringLiteral("B"), QStringLiteral("late"), 0, f.now + 30);
        QCOMPARE(f.ended.size(), 2);
        QCOMPARE(f.ended.at(0).elapsedSeconds, 0);
        QCOMPARE(f.ended.at(1).elapsedSeconds, -30);
        QCOMPARE(f.row(1).time, QStringLiteral("00:00:00"));
        QCOMPARE(f.board->statistics().successSeconds(), 0);
    }

    void bootLoaderAddressSharesTheBootRomRow()
    {
        BoardFixture f;
        // A and B are each the first address of their stage and so both get number 1. Rows go by
        // number, so the boot loader takes over the boot ROM's row and the row shows the address
        // that connected last.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"), QStringLiteral("rom"));
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("dl"), 30);
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("B"), QStringLiteral("loader"));
        QCOMPARE(f.board->rowCount(), 1);
        QCOMPARE(f.board->numbering().find(StageBootLoader, QStringLiteral("B")), 1);
        QCOMPARE(f.row(0).address, QStringLiteral("B"));
        QCOMPARE(f.row(0).status, QStringLiteral("proc message:loader"));
        // The bar stays as the boot-ROM download left it; its ground turns white only when the
        // boot loader connects again.
        QCOMPARE(f.board->barPosition(0), 30);
        QVERIFY(!f.row(0).whiteGround);
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("B"), QStringLiteral("loader"));
        QVERIFY(f.row(0).whiteGround);
        f.post(StageBootLoader, StateBurningFlash, QStringLiteral("B"), QString(), 60);
        QCOMPARE(f.board->barPosition(0), 60);
    }

    void bootLoaderFirstPushesTheNextBootRomDeviceToANewRow()
    {
        BoardFixture f;
        // The reverse of the test above. Number 1 is already the boot loader's, so the boot-ROM
        // device gets 2 and a row of its own instead of being taken for the same unit.
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("B"));
        QCOMPARE(f.board->numbering().counter(StageBootRom), 1);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        QCOMPARE(f.board->rowCount(), 2);
        QCOMPARE(f.row(1).deviceNumber, 2);
        QCOMPARE(f.board->portName(1), QStringLiteral("Device 2"));
        QCOMPARE(f.row(1).address, QStringLiteral("A"));
    }

    void repeatedConnectionEmptiesTimeAndStatus()
    {
        BoardFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        // Gives the row a time and a result first, so that there is something for the second
        // connection to empty. Five seconds are chosen with `f.now - 5`.
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QStringLiteral("done"), 0, f.now - 5);
        QCOMPARE(f.row(0).time, QStringLiteral("00:00:05"));
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"), QStringLiteral("again"));
        QCOMPARE(f.board->rowCount(), 1);
        QCOMPARE(f.row(0).time, QString());
        QCOMPARE(f.row(0).status, QStringLiteral("proc message:again"));
        QVERIFY(f.row(0).connectedIcon);
        // Colour, text and position wait for the next progress report.
        QCOMPARE(f.board->barText(0), QStringLiteral("成 功"));
    }

    void portListsMakeIdleRowsThatReportsThenFind()
    {
        // The stored lists hold two boot-ROM ports and one boot-loader port. They make two rows
        // and not three, because the boot loader's number 1 meets A's number 1.
        BoardFixture f({{{kBootRom, kCount}, QStringLiteral("2")},
                        {{kBootRom, portKey(1)}, QStringLiteral("A")},
                        {{kBootRom, portKey(2)}, QStringLiteral("B")},
                        {{kBootLoader, kCount}, QStringLiteral("1")},
                        {{kBootLoader, portKey(1)}, QStringLiteral("L")}});
        QCOMPARE(f.board->rowCount(), 2);
        QCOMPARE(f.board->portCount(StageBootRom), 2);
        QVERIFY(!f.row(0).connectedIcon);
        QVERIFY(!f.row(1).connectedIcon);
        QCOMPARE(f.row(1).status, QStringLiteral("Idle"));
        // The boot loader's entry lands on the first row, empties it and shows its own address.
        QCOMPARE(f.row(0).status, QString());
        QVERIFY(f.row(0).whiteGround);
        QCOMPARE(f.row(0).address, QStringLiteral("L"));
        QCOMPARE(f.row(1).address, QStringLiteral("B"));
        // B sends a download report without connecting first. It is found through the stored list
        // alone, and the report is enough to turn the icon to connected.
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("B"), QStringLiteral("dl"), 10);
        QCOMPARE(f.board->barPosition(1), 10);
        QVERIFY(f.row(1).connectedIcon);
    }

    void portListsRoundTripThroughTheSettings()
    {
        // Kept outside the inner block because the first fixture's settings go with it. The copy
        // is taken after `savePortLists`, which is what writes the numbers.
        MemorySettings::Values saved;
        {
            BoardFixture f;
            f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
            f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("L"));
            f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
            f.board->savePortLists();
            saved = f.settings;
        }
        // Stands for the next start. B must come back as 2 and L as 1, so that both addresses
        // return to the rows they had before.
        BoardFixture again(saved);
        QCOMPARE(again.board->rowCount(), 2);
        QCOMPARE(again.board->numbering().find(StageBootRom, QStringLiteral("B")), 2);
        QCOMPARE(again.board->numbering().find(StageBootLoader, QStringLiteral("L")), 1);
    }

    void unknownDevicesChangeNoRowButAreLoggedAndShown()
    {
        BoardFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateDebugLog, QStringLiteral("A"), QStringLiteral("known"));
        // Address A is known in the boot ROM only, so the same address reporting from the boot
        // loader counts as unknown and is logged under device 0.
        f.post(StageBootLoader, StateDebugLog, QStringLiteral("A"), QStringLiteral("other stage"));
        // A connection from an unknown stage gets no number and therefore no row, and the pass
        // from Q below is not counted, since Q never connected.
        f.post(9, StateConnectionEstablishing, QStringLiteral("Z"));
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("Q"));
        // A flash error does three things for a known device: it sets the status, adds a debug
        // line to the log and emits the error text. For the unknown Q below only the log line and
        // the error text remain, both without a device number.
        f.post(StageBootRom, StateBurningFlashError, QStringLiteral("A"), QStringLiteral("ecc"), -1);
        f.post(StageBootLoader, StateBurningFlashError, QStringLiteral("Q"), QStringLiteral("gone"), 0x2a);
        QCOMPARE(f.board->rowCount(), 1);
        QCOMPARE(f.board->statistics().downloadCount(), 0);
        QCOMPARE(f.row(0).status, QStringLiteral("proc message:ecc"));
        const QStringList boxes{QStringLiteral("Device 1:A burning flash error: ecc Error Code is:0xffffffff"),
                                QStringLiteral("Device :Q burning flash error: gone Error Code is:0x2a")};
        QCOMPARE(f.flashErrors, boxes);
        // Four entries for six later reports: the stage 9 connection and the pass from Q leave no
        // line in the log.
        const QList<QPair<int, QString>> expected{{1, QStringLiteral("Target Debug Message : \\known\\")},
                                                  {0, QStringLiteral("Target Debug Message : \\other stage\\")},
                                                  {1, QStringLiteral("Target Debug Message : \\ecc\\")},
                                                  {0, QStringLiteral("Target Debug Message : \\gone\\")}};
        QCOMPARE(f.log, expected);
    }

    void changesOfABatchAreAnnouncedOnceAndTakenOnce()
    {
        BoardFixture f;
        // Made after the fixture, so it counts only the announcements caused by the reports below.
        QSignalSpy announced(f.board.get(), &DeviceBoard::rowsChanged);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        for (int value : {10, 20, 30})
            f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("at %1").arg(value), value);
        // Five reports on two rows give one signal. The receiver is told once that something
        // changed and fetches it with `takeChanges`; until then, further changes are only
        // gathered.
        QCOMPARE(announced.size(), 1);
        QList<int> rows;
        // Each changed row is handed over once, in row order, with its latest state. The three
        // progress reports are merged, so 10 and 20 are not seen and the status reads `at 30`.
        f.board->takeChanges([&](int index, const DeviceBoard::Row& state, uint8_t changes) {
            rows.append(index);
            if (index == 0) {
                QVERIFY((changes & DeviceBoard::Row::Bar) != 0);
                QCOMPARE(state.status, QStringLiteral("proc message:at 30"));
            }
        });
        QCOMPARE(rows, QList<int>({0, 1}));
        // Taking the changes empties the store, and this also arms the signal again. If a receiver
        // never took them, it would not be told of the next batch.
        QVERIFY(!f.board->hasChanges());
        QCOMPARE(f.board->barText(0), QStringLiteral("Progress: 30%    State:Downloading Data"));
        // The next batch is announced anew.
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("at 40"), 40);
        QCOMPARE(announced.size(), 2);
    }

    void stopLeavesNoDeviceLookingActive_data()
    {
        // `lastState` is the last report before the Stop. The table then gives the status and bar
        // look that must remain. Messages are `x` throughout, so `proc message:x` means that the
        // Stop left the status alone.
        QTest::addColumn<int>("lastState");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("look");
        QTest::newRow("downloading") << 11 << "interrupted" << int(DeviceBoard::BarLook::Interrupted);
        // Only a download under way is cut short by a Stop.
        QTest::newRow("connected, not downloading") << 4 << "interrupted" << int(DeviceBoard::BarLook::Interrupted);
        // A device that passed and stays attached still talks: it once showed "interrupted".
        QTest::newRow("debug line after its pass") << 10 << "proc message:x" << int(DeviceBoard::BarLook::Passed);
        QTest::newRow("passed") << 8 << "proc message:x" << int(DeviceBoard::BarLook::Passed);
        // Running is here the look a bar has from the connection on, since a removal does not
        // touch the bar. It does not mean that a download is under way.
        QTest::newRow("removed") << 9 << "proc message:x" << int(DeviceBoard::BarLook::Running);
    }
    void stopLeavesNoDeviceLookingActive()
    {
        QFETCH(int, lastState);
        QFETCH(QString, status);
        QFETCH(int, look);
        BoardFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        // The debug line is tested after a finished download, so a pass has to come first. Without
        // it the device would count as connected and unfinished, and the Stop would mark it
        // interrupted.
        if (lastState == StateDebugLog)
            f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QStringLiteral("done"), 100, f.now);
        f.post(StageBootRom, lastState, QStringLiteral("A"), QStringLiteral("x"), 50, f.now);
        // After the Stop no row may show a connected icon, whatever its last state was, and with
        // no device active the board can be cleared.
        f.board->engineStopped();
        QVERIFY(!f.row(0).connectedIcon);
        QCOMPARE(f.row(0).status, status);
        QCOMPARE(int(f.board->barLook(0)), look);
        QVERIFY(f.board->canClear());
        // The device speaks again: the row goes on from its report.
        f.post(StageBootRom, StateBurningFlash, QStringLiteral("A"), QStringLiteral("y"), 60);
        QCOMPARE(f.board->barLook(0), DeviceBoard::BarLook::Running);
        QVERIFY(f.row(0).connectedIcon);
    }

    void silentDownloadIsShownAsStalledUntilItSpeaks()
    {
        BoardFixture f;
        // The limit with nothing stored in the settings. The milliseconds added below are built on
        // it.
        QCOMPARE(f.board->readStallSeconds(), 120);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("dl"), 10);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        f.board->checkStalls();
        // One millisecond below the limit of 120 s, where nothing may happen yet. Adding the last
        // one makes exactly 120,000, which already counts as stalled. Only `steadyMs` moves and
        // `now` stands still, so the check must not depend on the wall clock.
        f.steadyMs += 119'999;
        f.board->checkStalls();
        QCOMPARE(f.board->barLook(0), DeviceBoard::BarLook::Running);
        f.steadyMs += 1;
        f.board->checkStalls();
        QCOMPARE(f.board->barLook(0), DeviceBoard::BarLook::Stalled);
        QCOMPARE(f.row(0).status, QStringLiteral("stalled: no report for 120 s"));
        // Connected but not downloading: never stalled.
        QCOMPARE(f.row(1).status, QStringLiteral("proc message:"));
        // A single report ends the stall: look and status come from the report again, without a
        // new connection being needed.
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("dl"), 20);
        QCOMPARE(f.board->barLook(0), DeviceBoard::BarLook::Running);
        QCOMPARE(f.row(0).status, QStringLiteral("proc message:dl"));
    }

    void clearForgetsRowsAndNumbersButNotCounts()
    {
        BoardFixture f;
        // Clearing is refused in two cases: when the board is empty, and while a device is
        // connected. The pass below ends the device's work and allows it.
        QVERIFY(!f.board->canClear());
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        QVERIFY(!f.board->canClear());
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QString(), 0, f.now - 7);
        QVERIFY(f.board->canClear());
        QSignalSpy cleared(f.board.get(), &DeviceBoard::cleared);
        f.board->clear();
        // The signal tells receivers to drop their rows. The pending changes are dropped as well,
        // since they would otherwise refer to rows that no longer exist.
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(f.board->rowCount(), 0);
        QVERIFY(!f.board->hasChanges());
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("L"));
        QCOMPARE(f.row(0).deviceNumber, 1);
        // The pass and its seven seconds were counted before the clearing and must survive it, as
        // the totals belong to the whole session and not to the rows.
        QCOMPARE(f.board->statistics().successCount(), 1);
        QCOMPARE(f.board->statistics().successSeconds(), 7);
    }

    void portNameFollowsTheLanguageAtEachUse()
    {
        BoardFixture f;
        // The name is put together on each call from the row and the language callback. Nothing is
        // stored in the row, so a change of language needs no pass over the rows.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        QCOMPARE(f.board->portName(0), QStringLiteral("Device 1"));
        f.chinese = true;
        QCOMPARE(f.board->portName(0), QStringLiteral("设备 1"));
    }

    // The row says what the records noticed about its unit, and forgets it with the next device.
    void rowShowsADuplicateUnitUntilItsNextDevice()
    {
        QTemporaryDir work;
        Recorder recorder;
        QVERIFY(recorder.open({work.filePath(QString::fromLatin1(RecordStore::kFileName)),
                               work.filePath(QStringLiteral("statistics.csv")), QString()}));
        SerialQueue serials;
        SerialQueue::Settings settings;
        // In this mode the serial is scanned before the device is plugged in and waits in the
        // queue until the next connection takes it. That is why each `submit` below stands before
        // its connection.
        settings.mode = SerialQueue::Mode::ScanThenPlug;
        serials.configure(settings);
        // The recorder asks the queue for a serial by device number. The lambda holds the queue by
        // reference, so the queue has to be alive whenever a unit is recorded.
        recorder.setSerialSource([&serials](int device) { return serials.takeFor(device); });
        recorder.beginRun({});
        BoardFixture f({}, &recorder);
        QVERIFY(serials.submit(QStringLiteral("S-1")).taken);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"), QStringLiteral("BootROM connected"));
        // The queue accepts S-1 a second time, because the first one has already been taken. The
        // repeat is noticed by the records when B takes it, and only the second unit gets the
        // note.
        QVERIFY(serials.submit(QStringLiteral("S-1")).taken);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"), QStringLiteral("BootROM connected"));
        QCOMPARE(f.row(0).note, QString());
        QCOMPARE(f.row(1).note, QStringLiteral("duplicate unit S-1"));
        QVERIFY(f.log.contains(qMakePair(2, QStringLiteral("duplicate unit S-1"))));
        // Progress and the boot loader are the same unit; a device in the boot ROM is the next.
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("B"), QStringLiteral("Loader connected"));
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("B"), QStringLiteral("Downloading"), 40);
        // The note is kept apart from the status. `shownStatus` joins the two, so a progress
        // report can replace the status without losing the warning.
        QVERIFY(f.row(1).shownStatus().endsWith(QStringLiteral(" — duplicate unit S-1")));
        f.post(StageBootRom, StateAbortProcess, QStringLiteral("B"), QStringLiteral("failed"));
        // A boot-ROM connection begins a new unit. No serial was submitted for it, so there is
        // nothing to repeat and the old note must be gone.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"), QStringLiteral("BootROM connected"));
        QCOMPARE(f.row(1).note, QString());
        recorder.close();
    }

    // Four slots taught one device at a time, then a run whose boot loaders come in another
    // order than their boot ROMs: every unit stays on its own slot's row and record.
    void taughtSlotsPairWhateverTheOrder_data()
    {
        QTest::addColumn<QList<int>>("bootLoaderOrder");
        // Each list gives the slots in the order in which their boot loaders appear. The expected
        // rows and records below are the same for all three.
        QTest::newRow("same order") << QList<int>{1, 2, 3, 4};
        QTest::newRow("reverse order") << QList<int>{4, 3, 2, 1};
        QTest::newRow("interleaved") << QList<int>{2, 4, 1, 3};
    }

    void taughtSlotsPairWhateverTheOrder()
    {
        QFETCH(QList<int>, bootLoaderOrder);
        // Boot ROM and boot loader of one unit share `n` but not the address. Calls with `5 -
        // slot` turn the order round: slot 1 is `1-4` and `3-4`, slot 4 is `1-1` and `3-1`.
        const auto rom = [](int n) { return QStringLiteral("1-%1").arg(n); };
        const auto loader = [](int n) { return QStringLiteral("3-%1").arg(n); };
        MemorySettings::Values taught;
        {
            // The hub's ports enumerate in another order than the slots are numbered.
            BoardFixture teaching;
            // The teacher sees only connections, forwarded from the board's `deviceReported`
            // signal with their stage and address. Progress and other states are filtered out, as
            // they say nothing about which port belongs to a slot.
            SlotTeacher teacher(4);
            QObject::connect(teaching.board.get(), &DeviceBoard::deviceReported, teaching.board.get(),
                             [&](int, const DeviceStatusRecord& record) {
                                 if (DeviceReportRules::stepFor(record.state) == DeviceReportRules::Step::Connection)
                                     teacher.onConnection(record.stage, DeviceReportRules::addressText(record));
                             });
            // A wrong device in the first slot. `redo` has to forget both of its addresses, so
            // that the loop is asked for slot 1 again and neither address reaches the port lists.
            teaching.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("0-0"));
            teaching.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("0-9"));
            teacher.redo();
            for (const int slot : {1, 2, 3, 4}) {
                // Checked before each pair of connections. The boot ROM and boot loader of one
                // slot together move the teacher on to the next.
                QCOMPARE(teacher.message(), QStringLiteral("Plug one device into slot %1").arg(slot));
                teaching.post(StageBootRom, StateConnectionEstablishing, rom(5 - slot));
                teaching.post(StageBootLoader, StateConnectionEstablishing, loader(5 - slot));
            }
            QVERIFY(teacher.done());
            MemorySettings store(&taught);
            // Writes the learned pairs as ordinary port lists into `taught`, in the form a board
            // reads when it is built. The run below knows the slots from these alone.
            teacher.writePortLists(store);
        }

        QTemporaryDir work;
        Recorder recorder;
        QVERIFY(recorder.open({work.filePath(QString::fromLatin1(RecordStore::kFileName)),
                               work.filePath(QStringLiteral("statistics.csv")), QString()}));
        recorder.beginRun({});
        {
            // All four rows exist before any device connects, and each stored boot-loader address
            // already shares its slot's number. Pairing therefore does not depend on which boot
            // loader appears first.
            BoardFixture f(taught, &recorder);
            QCOMPARE(f.board->rowCount(), 4);
            for (const int slot : {1, 2, 3, 4})
                f.post(StageBootRom, StateConnectionEstablishing, rom(5 - slot));
            for (const int slot : bootLoaderOrder) {
                f.post(StageBootLoader, StateConnectionEstablishing, loader(5 - slot));
                // The value marks the slot, for example 52 for slot 2. Had a boot loader landed on
                // another slot's row, the check of `barValue` below would show it.
                f.post(StageBootLoader, StateDownloadingData, loader(5 - slot), QString(), 50 + slot);
            }
            for (const int slot : {1, 2, 3, 4}) {
                const DeviceBoard::Row& row = f.row(f.board->rowOf(slot));
                QCOMPARE(row.address, loader(5 - slot));
                QCOMPARE(row.barValue, 50 + slot);
            }
            for (const int slot : bootLoaderOrder)
                f.post(StageBootLoader, StatePassedSuccessfully, loader(5 - slot), QString(), 0, f.now - slot);
            // Still four rows: no boot loader was taken for a new device.
            QCOMPARE(f.board->rowCount(), 4);
        }
        recorder.close();
        {
            // Read through a separate named connection, after the recorder is closed. The block
            // ends before `removeDatabase`, because Qt requires that no database or query object
            // still uses a connection when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("slots"));
            db.setDatabaseName(work.filePath(QString::fromLatin1(RecordStore::kFileName)));
            QVERIFY(db.open());
            QSqlQuery query(QStringLiteral("SELECT device_number, boot_rom_address, boot_loader_address, result "
                                           "FROM units ORDER BY device_number"),
                            db);
            QStringList units;
            while (query.next())
                units.append(QStringList{query.value(0).toString(), query.value(1).toString(),
                                         query.value(2).toString(), query.value(3).toString()}
                                 .join(QLatin1Char(' ')));
            // Slot 1 holds `1-4` and `3-4` because of `5 - slot`. Each unit must have both
            // addresses of its own slot, whatever order the boot loaders came in.
            QCOMPARE(units,
                     (QStringList{"1 1-4 3-4 passed", "2 1-3 3-3 passed", "3 1-2 3-2 passed", "4 1-1 3-1 passed"}));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("slots"));
    }

    // Under a locked map an unknown port gets no slot: its row and the log say so, and the port
    // lists stay the taught ones.
    void lockedMapShowsUnmappedPorts()
    {
        QTemporaryDir work;
        Recorder recorder;
        QVERIFY(recorder.open({work.filePath(QString::fromLatin1(RecordStore::kFileName)),
                               work.filePath(QStringLiteral("statistics.csv")), QString()}));
        recorder.beginRun({});
        {
            // The map has one slot, with the port `1-1` in the boot ROM and `3-1` in the boot
            // loader. `Locked` keeps it from growing, and the label names slot 1 only.
            BoardFixture f({{{kBootRom, kCount}, QStringLiteral("1")},
                            {{kBootRom, portKey(1)}, QStringLiteral("1-1")},
                            {{kBootLoader, kCount}, QStringLiteral("1")},
                            {{kBootLoader, portKey(1)}, QStringLiteral("3-1")},
                            {{QStringLiteral("Slot_Setting"), QStringLiteral("Locked")}, QStringLiteral("1")},
                            {{QStringLiteral("Slot_Setting"), QStringLiteral("1_Label")}, QStringLiteral("A1")}},
                           &recorder);
            QCOMPARE(f.board->slotName(1), QStringLiteral("A1"));
            // A slot without a label is named by its number.
            QCOMPARE(f.board->slotName(2), QStringLiteral("2"));
            // This port is in neither list. It gets a row so that the operator can see it, but no
            // slot: `slotOf` gives 0 and the log line stands under device 0.
            f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-7"));
            QCOMPARE(f.board->rowCount(), 2);
            const DeviceBoard::Row& stranger = f.row(1);
            QVERIFY(stranger.unmapped);
            QCOMPARE(stranger.note, QStringLiteral("unmapped port: 1-7"));
            QCOMPARE(f.board->slotOf(stranger.deviceNumber), 0);
            QVERIFY(f.log.contains(qMakePair(0, QStringLiteral("unmapped port: 1-7"))));
            // It is still served and shown; a new device on the port keeps saying so.
            f.post(StageBootRom, StateDownloadingData, QStringLiteral("1-7"), QString(), 30);
            QCOMPARE(f.row(1).barValue, 30);
            f.post(StageBootRom, StateAbortProcess, QStringLiteral("1-7"), QStringLiteral("no"));
            // The second device on the unknown port gets the note anew, although a new connection
            // clears the old one. It is never finished, which is why the records below hold it as
            // interrupted.
            f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-7"));
            QCOMPARE(f.row(1).note, QStringLiteral("unmapped port: 1-7"));
            // The slot's own device still finds its row, boot loader first.
            f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("3-1"));
            f.post(StageBootLoader, StatePassedSuccessfully, QStringLiteral("3-1"));
            QCOMPARE(f.board->slotOf(f.row(0).deviceNumber), 1);
            QCOMPARE(f.row(0).address, QStringLiteral("3-1"));
            // Saving while the stranger has a row must not add it to the map. The count stays 1
            // and key 2 stays empty, so the next start knows the same ports as this one.
            f.board->savePortLists();
            QCOMPARE(f.settings.value({kBootRom, kCount}), QStringLiteral("1"));
            QCOMPARE(f.settings.value({kBootRom, portKey(2)}), QString());
        }
        recorder.close();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("unmapped"));
            db.setDatabaseName(work.filePath(QString::fromLatin1(RecordStore::kFileName)));
            QVERIFY(db.open());
            // The left join keeps units that have no note, and `COALESCE` gives these an empty
            // text. Sorting is by `id`, since both strangers are stored with device number 0 and
            // could not be told apart by it.
            QSqlQuery query(QStringLiteral("SELECT u.device_number, u.boot_rom_address, u.boot_loader_address, "
                                           "u.result, COALESCE(l.message, '') FROM units u LEFT JOIN unit_lines l "
                                           "ON l.unit_id = u.id AND l.kind = 'note' ORDER BY u.id"),
                            db);
            QStringList units;
            while (query.next()) {
                QStringList fields;
                for (int i = 0; i < 5; ++i)
                    fields.append(query.value(i).toString());
                units.append(fields.join(QLatin1Char('|')));
            }
            // Three units in order of connection: the stranger that was aborted, the stranger that
            // was still open at the end, and the slot's own device, which has no note.
            QCOMPARE(units, (QStringList{"0|1-7||failed|unmapped port: 1-7", "0|1-7||interrupted|unmapped port: 1-7",
                                         "1||3-1|passed|"}));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("unmapped"));
    }

    void statisticsLineUsesTheBoardsClocks()
    {
        QTemporaryDir work;
        const QString oldCwd = QDir::currentPath();
        // The statistics file is looked for by its bare name in the current directory, so the test
        // moves into the temporary one and leaves no file behind elsewhere.
        QVERIFY(QDir::setCurrent(work.path()));
        // Restores the directory even when a failed check returns early. It is declared after
        // `work` and so runs first, which matters because some systems refuse to delete a
        // directory that is still current.
        auto restore = qScopeGuard([&] { QDir::setCurrent(oldCwd); });
        BoardFixture f;
        f.board->openStatistics();
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        // One pass of 35 seconds and one failure of 5. The rate is 1 of 2, `%50.00`, and the
        // average covers passes only, so it stays `35.00s` and not 20.
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QString(), 0, f.now - 35);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateAbortProcess, QStringLiteral("A"), QString(), 0, f.now - 5);
        // Moved between opening and closing, so the line can show that the launch time was kept
        // from the start and the stop time was taken at the end.
        f.localTime = QDateTime(QDate(2013, 3, 14), QTime(17, 40, 2));
        f.board->closeStatistics();
        QFile file(work.filePath(QStringLiteral("ResultStatistic.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte: times without padding, month before day, the percent sign in
        // front of the rate, and CRLF line ends. Programs that read the file may rely on any of
        // these.
        QCOMPARE(file.readAll(), QByteArray("LaunchTime,StopTime,DownloadNum,SuccessNum,SuccessRate,"
                                            "SuccessBurnAverageTime\r\n"
                                            "9:5:7 3/14/2013,17:40:2 3/14/2013,2,1,%50.00,35.00s\r\n"));
    }
};

// Starts the tests with a `QCoreApplication`, so no display is needed. The `.moc` include after it
// is required because the class with `Q_OBJECT` is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDeviceBoard)
#include "tst_deviceboard.moc"
