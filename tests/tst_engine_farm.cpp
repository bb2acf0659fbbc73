// Our download engine, loaded by file name with its exports looked up by name: starting and
// refusing to start, the scenario played exactly, the farm's report sequences, stopping during
// a storm, replay by seed, a thousand ports on a few threads, and devices that notice a package
// changed under them.

#include "EngineTestKit.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "engine/DeviceClock.h"

using namespace enginetest;

namespace {

// The port a report belongs to: our farm's boot-ROM and boot-loader addresses share the part
// after the bus number ("1-2.3" and "3-2.3").
QString portOf(const Report& report)
{
    // Takes everything after the first dash, so "1-2.3" and "3-2.3" both give "2.3"; an address
    // without a dash gives an empty text.
    return report.address.section('-', 1);
}

// Checks that one port's reports form whole device downloads; returns an empty text or the
// first fault found, and counts the outcomes.
struct Outcomes {
    // A burning-flash error counts in burnErrors and its abort counts in aborted as well, so the
    // two overlap. The number of finished devices is passed plus aborted.
    int passed = 0;
    int aborted = 0;
    int burnErrors = 0;
    // Raised at the boot-ROM connection, before the outcome is known, so it can be held against
    // passed plus aborted.
    int devices = 0;
};

// Walks the reports through a small state machine and returns at the first one that does not fit
// the current phase. The reports must belong to a single port and be in order of arrival. Counts
// are added to outcomes without resetting it, so one Outcomes can sum many ports; after a fault
// they cover only the reports before it.
QString checkPortSequence(const std::vector<Report>& reports, Outcomes& outcomes)
{
    // The phases run in a ring: Away, BootRom, BootLoader, Finished and back to Away, one turn for
    // each device on the port.
    enum class Phase { Away, BootRom, BootLoader, Finished };
    Phase phase = Phase::Away;
    int64_t startTime = 0;
    QString romAddress;
    int lastProgress = -1;
    int lastProgressState = -1;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        const QString where = QStringLiteral("report %1 (stage %2, state %3): ").arg(i).arg(r.stage).arg(r.state);
        // Handled before the general checks because this is the only report allowed while the port
        // is empty, and it sets the start time and address that the later ones are compared with.
        if (r.stage == StageBootRom && r.state == StateConnectionEstablishing) {
            if (phase != Phase::Away)
                return where + "a new device before the last one was removed";
            phase = Phase::BootRom;
            startTime = r.startTime;
            romAddress = r.address;
            // Progress values are at least 0, so -1 lets the new device's first value pass even
            // though lastProgressState still holds the previous device's state.
            lastProgress = -1;
            ++outcomes.devices;
            continue;
        }
        if (phase == Phase::Away)
            return where + "a report before any connection";
        // The start time belongs to the whole download, so boot-loader, closing and removal
        // reports must all repeat the one from the boot-ROM connection.
        if (r.startTime != startTime)
            return where + "startTime changed within one download";
        if (r.state == StateDownloadingData || r.state == StateBurningFlash || r.state == StateErasingAllFlash) {
            if (r.value < 0 || r.value > 100)
                return where + "progress out of range";
            // Values may only rise while the state stays the same, but 0 is accepted as a new
            // beginning: 80 then 0 passes, 80 then 79 is a fault. Going from 100 in one state to 5
            // in another passes too.
            if (r.state == lastProgressState && r.value < lastProgress && r.value != 0)
                return where + "progress went back";
            lastProgress = r.value;
            lastProgressState = r.state;
        }
        switch (phase) {
        case Phase::BootRom:
            // The only way out of this phase is a boot-loader connection at another address. Other
            // reports must keep the boot-ROM address and a state between StateImageInitialization
            // and StateDownloadingData, a range test that relies on the numeric order of the
            // states.
            if (r.stage == StageBootLoader && r.state == StateConnectionEstablishing) {
                if (r.address == romAddress)
                    return where + "the boot loader came back at the boot-ROM address";
                phase = Phase::BootLoader;
            } else if (r.stage != StageBootRom || r.address != romAddress ||
                       (r.state < StateImageInitialization || r.state > StateDownloadingData)) {
                return where + "unexpected in the boot-ROM stage";
            }
            break;
        case Phase::BootLoader:
            if (r.stage != StageBootLoader)
                return where + "stage 1 after stage 2";
            // Either ending closes the download; after it the next report has to be the removal.
            if (r.state == StatePassedSuccessfully || r.state == StateAbortProcess) {
                phase = Phase::Finished;
                ++(r.state == StatePassedSuccessfully ? outcomes.passed : outcomes.aborted);
            } else if (r.state == StateBurningFlashError) {
                ++outcomes.burnErrors;
                // Looking one report ahead works because the list holds a single port. The abort
                // is not skipped: the next turn of the loop handles it and raises aborted, so such
                // a device adds one to both counts. An error as the very last report is a fault
                // too.
                if (i + 1 >= reports.size() || reports[i + 1].state != StateAbortProcess)
                    return where + "a burning-flash error not followed by the abort";
            } else if (r.state != StateDebugLog && r.state != StateDownloadingData && r.state != StateBurningFlash &&
                       r.state != StateErasingAllFlash) {
                return where + "unexpected in the boot-loader stage";
            }
            break;
        case Phase::Finished:
            // The removal must still carry the boot-loader stage. It empties the port, so another
            // device may follow.
            if (r.state != StateUsbRemove || r.stage != StageBootLoader)
                return where + "something other than the removal after the end of the download";
            phase = Phase::Away;
            break;
        case Phase::Away:
            break;
        }
    }
    // A list that stops in the middle of a device is a fault, while an empty list passes and
    // counts nothing.
    if (phase != Phase::Away)
        return QStringLiteral("the last device was not removed");
    return {};
}

// Reports keep their order of arrival within a port; how the ports were interleaved is lost, which
// is what the sequence checks and the comparison of runs need.
std::map<QString, std::vector<Report>> byPort(const std::vector<Report>& reports)
{
    std::map<QString, std::vector<Report>> ports;
    for (const Report& report : reports)
        ports[portOf(report)].push_back(report);
    return ports;
}

// Compares what the farm sent, without the wall-clock stamp.
std::map<QString, std::vector<Report>> withoutTimes(std::map<QString, std::vector<Report>> ports)
{
    // The map was passed by value, so clearing the stamps leaves the caller's reports as they
    // were.
    for (auto& [port, reports] : ports) {
        for (Report& report : reports)
            report.startTime = 0;
    }
    return ports;
}

} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so every run has its own
// folder, recorder and parameter block. The loaded libraries are shared by all of them, which is
// why a farm must never outlive the test that started it.
class TestEngineFarm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initializeRefuses_data();
    void initializeRefuses();
    void refusesASecondFarm();
    void terminateSwitchStillStopsTheFarm();
    void scenarioIsPlayedExactly();
    void configurationBesideTheLibrary();
    void farmSequencesAreValid();
    void sameSeedPlaysTheSameRun();
    void changedPackageAbortsTheDevice_data();
    void changedPackageAbortsTheDevice();
    void fbfPackageIsDownloaded();
    void terminateDuringStorm();
    void thousandPortsOnAFewThreads();

private:
    // Reads a small BLF package into a fresh block with the recorder as the callback's context.
    void prepare(const QList<BlfImage>& images = {{"BOOT", "boot.bin", 3000}, {"SYS0", "sys.bin", 5000}});
    std::vector<Report> runUntilRemoved(int removals);

    EngineLibraries m_engine;
    // Holds the package, its images, the configuration and scenario files; the folder is deleted
    // when init() replaces the object.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The parameter block holds a plain pointer to this object as the callback's context, so it
    // may be replaced only while no farm runs, and prepare() must then write the new pointer.
    std::unique_ptr<Recorder> m_recorder;
    // Made by the library in init() and given back to it in cleanup(), after the farm has stopped.
    void* m_block = nullptr;
};

// When this check fails Qt Test runs none of the tests, so they may take the looked-up exports for
// granted.
void TestEngineFarm::initTestCase()
{
    QVERIFY(m_engine.complete());
}

void TestEngineFarm::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_recorder = std::make_unique<Recorder>();
    m_block = m_engine.mallocParams();
}

void TestEngineFarm::cleanup()
{
    // Has to give 1 even if the test has already stopped its farm. After a test that failed
    // half-way this call is what stops the farm, so it must come before the block is freed.
    QCOMPARE(m_engine.terminateBl(), 1);
    m_engine.freeParams(m_block);
    m_block = nullptr;
    // A variable left set would still be there for the next test, which may depend on its absence.
    qunsetenv("FERROWIND_CONFIG");
}

// May be called again on the same block: the package is read anew and both slots are rewritten. A
// failed QCOMPARE here returns only from this helper, so the calling test carries on although it
// is already marked as failed.
void TestEngineFarm::prepare(const QList<BlfImage>& images)
{
    const QString blf = writeBlf(m_dir->path(), images);
    // Only the low byte of the result is compared, so whatever the upper bits hold makes no
    // difference.
    QCOMPARE(m_engine.readBlf(m_block, u16(blf).c_str()) & 0xFF, 1);
    EngineContract::writeCallbackSlots(m_block, &Recorder::callback, m_recorder.get());
    QCOMPARE(m_engine.setEraseFlashStatus(m_block, 0) & 0xFF, 1);
}

// Starts the farm, waits for the given number of removals, stops it and returns what was recorded.
// If the engine refuses to start the list is empty, which the callers' size and count checks then
// catch.
std::vector<Report> TestEngineFarm::runUntilRemoved(int removals)
{
    if (m_engine.initializeBl(m_block) == 0)
        return {};
    // On a timeout the macro leaves the enclosing function with a plain return, which a function
    // with a result cannot have. Inside the lambda it leaves only the lambda, so the farm is
    // stopped and the reports returned even then.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(m_recorder->removed.load() >= removals, 30000); }();
    // Stopping comes before the snapshot so that the list is complete and no report arrives while
    // it is copied.
    m_engine.terminateBl();
    return m_recorder->snapshot();
}

void TestEngineFarm::initializeRefuses_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("no callback") << "no callback";
    QTest::newRow("no context") << "no context";
    QTest::newRow("no package read") << "no package";
    QTest::newRow("InitializeBLFails switch") << "switch";
    QTest::newRow("configuration named but missing") << "missing config";
    QTest::newRow("scenario missing") << "missing scenario";
    QTest::newRow("scenario line with six fields") << "bad scenario";
    QTest::newRow("scenario value not a number") << "bad value";
}

// Each row spoils one thing in an otherwise valid setup, so the refusal can be traced to that one
// thing.
void TestEngineFarm::initializeRefuses()
{
    QFETCH(QString, situation);
    QStringList config{"Ports=2", "TimeScale=1000"};
    // Without a package the slots are still filled in, leaving the package as the only thing that
    // is missing.
    if (situation != "no package")
        prepare();
    else
        EngineContract::writeCallbackSlots(m_block, &Recorder::callback, m_recorder.get());
    if (situation == "no callback")
        EngineContract::writeCallbackSlots(m_block, nullptr, m_recorder.get());
    if (situation == "no context")
        EngineContract::writeCallbackSlots(m_block, &Recorder::callback, nullptr);
    if (situation == "switch")
        config << "InitializeBLFails=1";
    if (situation == "missing scenario")
        config << "Scenario=nowhere.txt";
    // A scenario line has seven fields separated by bars; this one ends after the address and
    // lacks the message.
    if (situation == "bad scenario") {
        writeFile(m_dir->filePath("s.txt"), "0 | 1 | 4 | 0 | 0 | 1-1.1\n");
        config << "Scenario=s.txt";
    }
    // All seven fields are present here, but the state is a word where a number is needed.
    if (situation == "bad value") {
        writeFile(m_dir->filePath("s.txt"), "0 | 1 | four | 0 | 0 | 1-1.1 | x\n");
        config << "Scenario=s.txt";
    }
    writeFarmConfig(m_dir->path(), config);
    // Comes after the configuration is written, so that the missing file is what the variable
    // names when the engine starts.
    if (situation == "missing config")
        qputenv("FERROWIND_CONFIG", m_dir->filePath("nowhere.ini").toLocal8Bit());

    QCOMPARE(m_engine.initializeBl(m_block), 0);
    // Nothing runs: a farm could start right away.
    prepare();
    // The same block serves again: prepare() has just put back the slots or the package that the
    // row left out. cleanup() stops this farm.
    writeFarmConfig(m_dir->path(), {"Ports=1", "TimeScale=1000", "DevicesPerPort=1"});
    QCOMPARE(m_engine.initializeBl(m_block), 1);
}

// The second start is refused even though it uses the same valid block, and the first farm must
// survive the refusal, since terminateBl() still reports success. Only after that call can a farm
// start again.
void TestEngineFarm::refusesASecondFarm()
{
    prepare();
    writeFarmConfig(m_dir->path(), {"Ports=1", "TimeScale=1000", "DevicesPerPort=1"});
    QCOMPARE(m_engine.initializeBl(m_block), 1);
    QCOMPARE(m_engine.initializeBl(m_block), 0);
    QCOMPARE(m_engine.terminateBl(), 1);
    QCOMPARE(m_engine.initializeBl(m_block), 1);
}

// The switch changes what terminateBl() returns, not what it does: the result is 0, yet the
// threads must end. cleanup() then calls it once more and expects 1.
void TestEngineFarm::terminateSwitchStillStopsTheFarm()
{
    prepare();
    writeFarmConfig(m_dir->path(), {"Storm=1", "Ports=8", "TerminateBLFails=1"});
    QCOMPARE(m_engine.initializeBl(m_block), 1);
    // Waiting for more than 100 reports makes sure the stop meets a farm that is busy.
    QTRY_VERIFY(m_recorder->count.load() > 100);
    QCOMPARE(m_engine.terminateBl(), 0);
    // Set only after terminateBl() has returned, because reports up to that moment are allowed.
    m_recorder->stopped = true;
    QTRY_COMPARE(farmThreadCount(), 0);
    // Checked once the threads are gone, so no further call can arrive after the check.
    QCOMPARE(m_recorder->lateCalls.load(), 0);
}

void TestEngineFarm::scenarioIsPlayedExactly()
{
    prepare();
    writeFile(m_dir->filePath("play.txt"), "# delay | stage | state | value | start offset | address | message\n"
                                           "0 | 1 | 4 | 0 | -83 | 1-1.2 | BootROM connected\n"
                                           "\n"
                                           "20 | 1 | 5 | 42 | -83 | 1-1.2 | 42% | half\\nway \\u4E2D\n"
                                           "0 | 2 | 15 | 0xE0001234 | 0 | {fill:A} | {fill:m}\n"
                                           "5 | 7 | 254 | -1 | 3600 | \\sspaced\\s | \n");
    writeFarmConfig(m_dir->path(), {"Scenario=play.txt"});
    // Must be set before the start, since the checks below read the raw records and not only the
    // converted reports.
    m_recorder->keepRecords = true;

    // The clock is read on both sides of the run because the exact moment of each report is
    // unknown. With readings of 1000 and 1002, an offset of -83 must give a start time from 917 to
    // 919.
    const int64_t before = deviceClockNow();
    QCOMPARE(m_engine.initializeBl(m_block), 1);
    QTRY_COMPARE(m_recorder->count.load(), 4);
    const int64_t after = deviceClockNow();
    QCOMPARE(m_engine.terminateBl(), 1);

    struct Expected {
        // Line number in play.txt counted from 1; the report carries it in engineValue, which ties
        // each record to the line it came from.
        int line;
        int32_t stage, state, value;
        int64_t offset;
        std::u16string address, message;
    };
    // The value 0xE0001234 does not fit a positive 32-bit int, so it must arrive as the same bits
    // read as signed, -536866252.
    const std::vector<Expected> expected{
        {2, 1, 4, 0, -83, u"1-1.2", u"BootROM connected"},
        {4, 1, 5, 42, -83, u"1-1.2", u"42% | half\nway \u4E2D"},
        {5, 2, 15, static_cast<int32_t>(0xE0001234U), 0, std::u16string(kDeviceAddressUnits, u'A'),
         std::u16string(kDeviceMessageUnits, u'm')},
        {6, 7, 254, -1, 3600, u" spaced ", u""},
    };
    const auto reports = m_recorder->snapshot();
    QCOMPARE(reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const DeviceStatusRecord& record = m_recorder->records[i];
        const Expected& e = expected[i];
        QCOMPARE(reports[i].engineValue, e.line);
        QCOMPARE(record.stage, e.stage);
        QCOMPARE(record.state, e.state);
        QCOMPARE(record.value, e.value);
        QVERIFY(record.startTime >= before + e.offset && record.startTime <= after + e.offset);
        // The whole fields: the text, then its terminator unless it fills the field.
        QCOMPARE(std::u16string(record.usbAddress, fieldLength(record.usbAddress, kDeviceAddressUnits)), e.address);
        QCOMPARE(std::u16string(record.message, fieldLength(record.message, kDeviceMessageUnits)), e.message);
        if (e.address.size() < kDeviceAddressUnits)
            QCOMPARE(record.usbAddress[e.address.size()], u'\0');
        if (e.message.size() < kDeviceMessageUnits)
            QCOMPARE(record.message[e.message.size()], u'\0');
    }
    // In order, and the reports of one line never arrive twice.
    QCOMPARE(m_recorder->count.load(), 4);
}

void TestEngineFarm::configurationBesideTheLibrary()
{
    // A copy of the library in a folder of its own, with its configuration beside it.
    const QString folder = m_dir->filePath("lib");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(QStringLiteral(TW_BIN_DIR "/libFerrowind.so"), folder + "/libFerrowind.so"));
    writeFile(folder + "/Ferrowind.ini", "[Ferrowind]\nScenario=beside.txt\n");
    writeFile(folder + "/beside.txt", "0 | 1 | 4 | 0 | 0 | 9-9.9 | from beside the library\n");
    // With the variable unset, the configuration has to be found through the library's own folder.
    // prepare() below writes a package but no configuration, so beside.txt is the only scenario
    // there is.
    qunsetenv("FERROWIND_CONFIG");

    EngineLibraries copy(folder + "/libFerrowind.so");
    QVERIFY(copy.complete());
    prepare();
    QCOMPARE(copy.initializeBl(m_block), 1);
    QTRY_COMPARE(m_recorder->count.load(), 1);
    // The farm belongs to the copy and has to be stopped through it; the terminateBl() in
    // cleanup() goes to m_engine.
    QCOMPARE(copy.terminateBl(), 1);
    QCOMPARE(m_recorder->snapshot().front().message, QStringLiteral("from beside the library"));
}

void TestEngineFarm::farmSequencesAreValid()
{
    // The third image is empty, so the sequences must also hold for an image with nothing to send.
    prepare({{"BOOT", "boot.bin", 3000}, {"SYS0", "sys.bin", 20000}, {"DAT0", "data.bin", 0}});
    // Has to follow prepare(), which sets the status to 0; the erase reports counted below depend
    // on it.
    QCOMPARE(m_engine.setEraseFlashStatus(m_block, 1) & 0xFF, 1);
    // 16 ports with 3 devices each give 48 downloads. The fixed seed keeps the outcomes the same
    // in every run, so the checks for at least one pass, abort and burning error do not depend on
    // luck.
    writeFarmConfig(m_dir->path(), {"Ports=16", "DevicesPerPort=3", "TimeScale=400", "FailRate=0.25",
                                    "BurnErrorRate=0.1", "Seed=7", "RateBytesPerSecond=20000"});
    const auto reports = runUntilRemoved(16 * 3);

    const auto ports = byPort(reports);
    QCOMPARE(ports.size(), std::size_t{16});
    Outcomes outcomes;
    for (const auto& [port, sequence] : ports) {
        const QString fault = checkPortSequence(sequence, outcomes);
        QVERIFY2(fault.isEmpty(), qPrintable(port + ": " + fault));
    }
    QCOMPARE(outcomes.devices, 48);
    QCOMPARE(outcomes.passed + outcomes.aborted, 48);
    QCOMPARE(m_recorder->removed.load(), 48);
    // With these rates both endings and burning-flash errors occur.
    QVERIFY(outcomes.passed > 0);
    QVERIFY(outcomes.aborted > 0);
    // Each burning-flash error was followed by an abort in the sequence check, so there cannot be
    // more errors than aborts.
    QVERIFY(outcomes.burnErrors > 0 && outcomes.burnErrors <= outcomes.aborted);
    const auto erases =
        std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.state == StateErasingAllFlash; });
    QVERIFY(erases > 0);
    // The download's start is stamped on the program's clock.
    const int64_t now = deviceClockNow();
    QVERIFY(reports.front().startTime <= now && reports.front().startTime > now - 60);
}

void TestEngineFarm::sameSeedPlaysTheSameRun()
{
    const QStringList config{"Ports=4", "DevicesPerPort=3", "TimeScale=1000", "FailRate=0.4", "BurnErrorRate=0.3"};
    std::map<QString, std::vector<Report>> runs[3];
    const char* seeds[3] = {"Seed=1234", "Seed=1234", "Seed=99"};
    for (int run = 0; run < 3; ++run) {
        // The previous farm was stopped by runUntilRemoved(), so its recorder can go. prepare()
        // must follow, as the block still points to the old one.
        m_recorder = std::make_unique<Recorder>();
        prepare();
        writeFarmConfig(m_dir->path(), QStringList(config) << seeds[run]);
        // Ports are compared one by one and without start times, because the interleaving of ports
        // and the clock differ even between runs with the same seed.
        runs[run] = withoutTimes(byPort(runUntilRemoved(4 * 3)));
        QCOMPARE(runs[run].size(), std::size_t{4});
    }
    for (const auto& [port, reports] : runs[0])
        QVERIFY2(reports == runs[1][port], qPrintable("port " + port + " differs"));
    // A different seed must change at least one port; otherwise the equality above would also hold
    // for an engine that ignores the seed.
    QVERIFY(runs[0] != runs[2]);
}

void TestEngineFarm::changedPackageAbortsTheDevice_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("bytes rewritten") << "rewrite"
                                     << "SYS0 changed on disk: checksum mismatch";
    QTest::newRow("file cut short") << "truncate"
                                    << "SYS0 could not be read";
    QTest::newRow("file removed") << "remove"
                                  << "SYS0 could not be read";
}

void TestEngineFarm::changedPackageAbortsTheDevice()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    prepare();
    // Both failure rates are 0, so an abort can only come from the changed file. With a single
    // port the whole list can go to checkPortSequence() without being split.
    writeFarmConfig(m_dir->path(), {"Ports=1", "DevicesPerPort=2", "TimeScale=1000", "FailRate=0", "BurnErrorRate=0"});
    const QString image = m_dir->filePath("sys.bin");
    // The package changes while the first device downloads its second image.
    bool changed = false;
    m_recorder->hook = [&](const DeviceStatusRecord& record) {
        // The flag lets the change happen once, at the first report of the second image, when the
        // first image is already through.
        if (changed || record.state != StateDownloadingData || record.stage != StageBootLoader ||
            fieldText(record.message, kDeviceMessageUnits) != "Downloading SYS0")
            return;
        changed = true;
        // The rewritten file keeps its 5000 bytes, so only the checksum can give it away; the one
        // cut to 10 bytes ends before the expected data does.
        if (change == "rewrite")
            writeFile(image, imageBytes(5000, 42));
        else if (change == "truncate")
            writeFile(image, imageBytes(10, 2));
        else
            QFile::remove(image);
    };
    const auto reports = runUntilRemoved(2);

    std::vector<Report> endings;
    std::copy_if(reports.begin(), reports.end(), std::back_inserter(endings),
                 [](const Report& r) { return r.state == StateAbortProcess || r.state == StatePassedSuccessfully; });
    // Both devices read the changed file; neither passes.
    QCOMPARE(endings.size(), std::size_t{2});
    for (const Report& ending : endings) {
        QCOMPARE(ending.state, int(StateAbortProcess));
        QCOMPARE(ending.message, message);
    }
    Outcomes outcomes;
    QCOMPARE(checkPortSequence(reports, outcomes), QString());
}

void TestEngineFarm::fbfPackageIsDownloaded()
{
    const std::u16string fbf = u16(QStringLiteral(TW_SAMPLES_DIR "/GoodFbfPackage.zip"));
    QCOMPARE(m_engine.downloadWithPackage(fbf.c_str(), m_block) & 0xFF, 1);
    // downloadWithPackage() takes the place of prepare() here, so the slots have to be filled in
    // by hand.
    EngineContract::writeCallbackSlots(m_block, &Recorder::callback, m_recorder.get());
    writeFarmConfig(m_dir->path(), {"Ports=2", "DevicesPerPort=1", "TimeScale=1000", "FailRate=0", "BurnErrorRate=0",
                                    "RateBytesPerSecond=10000000"});
    const auto reports = runUntilRemoved(2);
    const auto passed = std::count_if(reports.begin(), reports.end(),
                                      [](const Report& r) { return r.state == StatePassedSuccessfully; });
    QCOMPARE(int(passed), 2);
    QStringList written;
    for (const Report& r : reports) {
        if (r.state == StateDebugLog && r.message.contains("written"))
            written << r.message.section(':', 0, 0);
    }
    // Every stored file of the archive, in the archive's order, on both ports.
    written.removeDuplicates();
    // Removing duplicates keeps the first occurrence of each name. If two ports report boot, boot,
    // data, system, data, system, the list becomes boot, data, system, whichever port was ahead.
    QCOMPARE(written, (QStringList{"boot.bin", "data.bin", "system.bin"}));
}

void TestEngineFarm::terminateDuringStorm()
{
    for (int round = 0; round < 50; ++round) {
        m_recorder = std::make_unique<Recorder>();
        m_recorder->countOnly = true;
        prepare();
        writeFarmConfig(m_dir->path(), {"Storm=1", "Ports=64", "Threads=4"});
        QCOMPARE(m_engine.initializeBl(m_block), 1);
        // The threshold grows from 200 in the first round to 2013 in the last, so that the stop
        // falls at a different point of the storm each time.
        const int wanted = 200 + round * 37;
        QTRY_VERIFY(m_recorder->count.load() >= wanted);
        QCOMPARE(m_engine.terminateBl(), 1);
        m_recorder->stopped = true;
        // No callback is running, and no engine thread is left that could start one.
        QCOMPARE(m_recorder->inCallback.load(), 0);
        QTRY_COMPARE(farmThreadCount(), 0);
        QCOMPARE(m_recorder->lateCalls.load(), 0);
    }
}

void TestEngineFarm::thousandPortsOnAFewThreads()
{
    prepare();
    // The reports themselves are needed here, as they are split by port and checked below.
    m_recorder->countOnly = false;
    writeFarmConfig(m_dir->path(), {"Storm=1", "Ports=1000", "Threads=4", "DevicesPerPort=1"});
    int most = 0;
    QCOMPARE(m_engine.initializeBl(m_block), 1);
    // The comma expression samples the thread count at every poll and keeps the highest; only the
    // part after the comma decides when the wait ends.
    QTRY_VERIFY_WITH_TIMEOUT((most = std::max(most, farmThreadCount()), m_recorder->removed.load() == 1000), 30000);
    QCOMPARE(m_engine.terminateBl(), 1);
    // The lower bound shows that the threads were seen at all; without it a count that is always 0
    // would pass.
    QVERIFY(most > 0 && most <= 4);
    QTRY_COMPARE(farmThreadCount(), 0);
    const auto ports = byPort(m_recorder->snapshot());
    QCOMPARE(ports.size(), std::size_t{1000});
    Outcomes outcomes;
    for (const auto& [port, sequence] : ports)
        QCOMPARE(checkPortSequence(sequence, outcomes), QString());
    QCOMPARE(outcomes.devices, 1000);
}

// Runs under a core application, so no display is needed. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEngineFarm)
#include "tst_engine_farm.moc"
