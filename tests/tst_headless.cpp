// The command line of a run without a window: what it accepts, and which exit status each way
// of ending gives a script.

#include "core/ProfileFile.h"
#include "engine/InstanceParams.h"
#include "headless/HeadlessOptions.h"
#include "headless/HeadlessReport.h"
#include "package/RunControl.h"
#include "records/RecordSettings.h"
#include "session/DownloadSession.h"
#include "session/Station.h"
#include "support/TestSupport.h"
#include "yield/YieldReport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using HeadlessReport::End;

// Slots ending in _data fill the table for the slot named without that ending, and Qt Test runs
// the latter once for each row. A row's values must follow the order of the addColumn calls. Most
// checks call plain functions on values; only the refusal test starts a session and needs files
// around it.
class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    void optionsAreReadAsTheScriptMeantThem()
    {
        // Values come in both forms here, as the next argument after --package and after an equals
        // sign for the others. The blank in "a b.zip" must survive, since the shell has already
        // split the command line.
        const HeadlessOptions options = HeadlessOptions::parse(
            {QStringLiteral("tessellwright"), QStringLiteral("--headless"), QStringLiteral("--package"),
             QStringLiteral("a b.zip"), QStringLiteral("--type=FBF"), QStringLiteral("--units=8"),
             QStringLiteral("--timeout=1.5"), QStringLiteral("--json")});
        QCOMPARE(options.action, HeadlessOptions::Action::Run);
        QCOMPARE(options.packagePath, QStringLiteral("a b.zip"));
        // The type is given by name and kept as a number: FBF becomes 1.
        QCOMPARE(options.packageType, std::optional<int>(1));
        QCOMPARE(options.units, std::optional<int>(8));
        // The command line counts in seconds and the options in milliseconds, so 1.5 becomes 1500.
        QCOMPARE(options.timeoutMs, std::optional<qint64>(1500));
        QVERIFY(options.json);

        const HeadlessOptions bare = HeadlessOptions::parse(
            {QStringLiteral("tessellwright"), QStringLiteral("--headless"), QStringLiteral("--package=p.zip")});
        QCOMPARE(bare.action, HeadlessOptions::Action::Run);
        // An option that was not given stays an empty optional, so the caller can tell it from one
        // that was given a value.
        QVERIFY(!bare.packageType && !bare.units && !bare.timeoutMs && !bare.json);
    }

    // Each argument is added to a command line that is complete without it, so the argument alone
    // decides whether the run is accepted. The rows sit on both sides of each limit.
    void limitsOfTheCountAndTheTimeOut_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("units 1") << QStringLiteral("--units=1") << true;
        QTest::newRow("units 0") << QStringLiteral("--units=0") << false;
        QTest::newRow("units -3") << QStringLiteral("--units=-3") << false;
        // A count is a whole number: 2.5 is refused rather than cut to 2.
        QTest::newRow("units 2.5") << QStringLiteral("--units=2.5") << false;
        // One thousandth of a second is exactly 1 ms, the smallest time-out that is not zero in
        // the unit the options keep.
        QTest::newRow("timeout 0.001") << QStringLiteral("--timeout=0.001") << true;
        QTest::newRow("timeout 0") << QStringLiteral("--timeout=0") << false;
        // The upper limit is inclusive: 2000000 seconds are accepted and one second more is not.
        QTest::newRow("timeout 2000000") << QStringLiteral("--timeout=2000000") << true;
        QTest::newRow("timeout 2000001") << QStringLiteral("--timeout=2000001") << false;
        // Qt's conversion to double takes "inf" as a number, so a successful conversion is not
        // enough to accept a time-out.
        QTest::newRow("timeout inf") << QStringLiteral("--timeout=inf") << false;
        // The command line already holds --package=p.zip. A second one is refused, so neither the
        // first nor the last silently wins.
        QTest::newRow("twice") << QStringLiteral("--package=q.zip") << false;
        // 64 characters is the longest work order accepted; the next row goes one over.
        QTest::newRow("work order of 64") << QStringLiteral("--work-order=") + QString(64, u'W') << true;
        QTest::newRow("work order of 65") << QStringLiteral("--work-order=") + QString(65, u'W') << false;
        QTest::newRow("batch with a tab") << QStringLiteral("--batch=B\t1") << false;
    }
    void limitsOfTheCountAndTheTimeOut()
    {
        QFETCH(QString, argument);
        QFETCH(bool, accepted);
        const HeadlessOptions options =
            HeadlessOptions::parse({QStringLiteral("tessellwright"), QStringLiteral("--headless"),
                                    QStringLiteral("--package=p.zip"), argument});
        // Any action other than Run counts as refused, so this table does not say which message
        // the refusal carries.
        QCOMPARE(options.action == HeadlessOptions::Action::Run, accepted);
    }

    void onlyOurOptionsLeaveTheWindow()
    {
        // Builds an argc and argv as main() receives them, with the program name first, because
        // the decision is made on the raw arguments.
        auto wanted = [](std::initializer_list<const char*> arguments) {
            QList<QByteArray> kept;
            std::vector<char*> argv;
            kept.append("tessellwright");
            for (const char* argument : arguments)
                kept.append(argument);
            // The pointers lead into the byte arrays of the list, so the list must live until the
            // call has returned. The loop takes references, since pointers into copies would
            // dangle after each round.
            for (QByteArray& argument : kept)
                argv.push_back(argument.data());
            return HeadlessOptions::wanted(int(argv.size()), argv.data());
        };
        QVERIFY(!wanted({}));
        // An option of Qt's own does not turn the program into a run without a window.
        QVERIFY(!wanted({"-platform", "offscreen"}));
        // The whole name has to match: this one merely begins with --headless.
        QVERIFY(!wanted({"--headlessly"}));
        QVERIFY(wanted({"--headless"}));
        // One of our options is enough without --headless, also with its value attached by an
        // equals sign.
        QVERIFY(wanted({"--package=x.zip"}));
        QVERIFY(wanted({"--version"}));
        QVERIFY(wanted({"-h"}));
    }

    // The exit status follows where a refusal came from, whatever its words.
    void refusalsOfTheEngineAreNotPackageRefusals_data()
    {
        QTest::addColumn<bool>("engine");
        QTest::addColumn<bool>("sevenZip");
        QTest::addColumn<QString>("locked");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        // 7-Zip is there and the engine is not, so the refusal can come only from loading the
        // engine, which gives 3. The two other rows are refusals of the package and give 2.
        QTest::newRow("engine not loaded")
            << false << true << QString() << QStringLiteral("LoadLibrary for libFerrowind.so failed ") << 3;
        // A SHA-256 written in hex has 64 digits, so "ab" matches no package. Engine and 7-Zip are
        // both linked, which leaves the lock as the reason for the refusal.
        QTest::newRow("pinned package") << true << true << QStringLiteral("ab")
                                        << QStringLiteral("This station may only run the locked package") << 2;
        QTest::newRow("no 7-Zip") << true << false << QString() << QStringLiteral("there is no 7z.exe") << 2;
    }
    void refusalsOfTheEngineAreNotPackageRefusals()
    {
        QFETCH(bool, engine);
        QFETCH(bool, sevenZip);
        QFETCH(QString, locked);
        QFETCH(QString, text);
        QFETCH(int, status);
        TestAppFolder folder;
        if (engine)
            folder.linkEngine();
        if (sevenZip)
            folder.linkSevenZip();
        Station station;
        station.loadParams();
        // The lock is written after the parameters were loaded and is still expected to refuse the
        // package, so it has to be read from the settings file later than that.
        if (!locked.isEmpty())
            ProfileFile::writeText(station.settingsPath(), QStringLiteral("Package_Setting"),
                                   QStringLiteral("Locked_Sha256"), locked);
        DownloadSession session(station);
        RunControl& run = session.run();
        // The path is put together from the build folder at compile time, and cleanPath takes out
        // the ".." step.
        run.setPackagePath(QDir::cleanPath(QStringLiteral(TW_BIN_DIR "/../samples/GoodBlfPackage.zip")));
        run.setPackageType(0);
        run.setPackageChosen(true);
        PackageMessage refused;
        bool ended = false;
        // Connected before the start, so that an end reported from within start() itself is not
        // missed.
        connect(&session, &DownloadSession::startEnded, this, [&](const PackageMessage& message) {
            refused = message;
            ended = true;
        });
        session.start();
        // Runs the event loop until the signal has come, for at most 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
        // Only the beginning is compared, so a row need not know what the message adds after it,
        // such as the reason why a library did not load.
        QVERIFY2(refused.text.startsWith(text), qPrintable(refused.text));
        QCOMPARE(HeadlessReport::refusalStatus(refused), status);
        session.shutdown();
    }

    // The rows fix which cause wins when several apply: a signal, then a failed stop, then a
    // failed unit, then a time-out before the count was reached. With none of these the status is
    // 0.
    void exitStatusOrder_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("stopFailed");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("status");
        QTest::newRow("count reached") << int(End::Units) << 0 << false << 0 << 3 << 3 << 0;
        QTest::newRow("a failure") << int(End::Units) << 0 << false << 1 << 3 << 3 << 1;
        // Time ran out with 2 of 8 units finished and none failed, which gives 4. The next row has
        // a failure as well, and the failure wins with 1.
        QTest::newRow("time-out short") << int(End::Timeout) << 0 << false << 0 << 8 << 2 << 4;
        QTest::newRow("time-out short, a failure") << int(End::Timeout) << 0 << false << 1 << 8 << 2 << 1;
        // A count of 0 means that none was asked for. The time-out is then the expected end, so 5
        // finished units give 0.
        QTest::newRow("time-out, no count") << int(End::Timeout) << 0 << false << 0 << 0 << 5 << 0;
        // The failed stop outranks the failed unit: 3, not 1.
        QTest::newRow("TerminateBL failed") << int(End::Units) << 0 << true << 1 << 3 << 3 << 3;
        // A signal gives 128 plus its number, as a shell reports it: SIGTERM is 15, so 143. It
        // wins although both the stop and a unit failed.
        QTest::newRow("SIGTERM with a failure") << int(End::Signal) << int(SIGTERM) << true << 1 << 3 << 1 << 143;
        // SIGINT is 2, so 128 + 2 = 130.
        QTest::newRow("SIGINT") << int(End::Signal) << int(SIGINT) << false << 0 << 0 << 0 << 130;
    }
    void exitStatusOrder()
    {
        QFETCH(int, end);
        QFETCH(int, signalNumber);
        QFETCH(bool, stopFailed);
        QFETCH(int, failed);
        QFETCH(int, units);
        QFETCH(int, finished);
        QFETCH(int, status);
        QCOMPARE(HeadlessReport::exitStatus(End(end), signalNumber, stopFailed, failed, units, finished), status);
    }

    // A script splits the line at its tabs, so a tab or line break inside a field would shift the
    // columns or split the record.
    void aUnitLineKeepsTabsOutOfItsFields()
    {
        HeadlessReport::Unit unit;
        unit.deviceNumber = 12;
        unit.bootLoaderAddress = QStringLiteral("3-2.4");
        unit.elapsedSeconds = 90061; // a day, an hour, a minute and a second: the day is dropped
        // Both the tab and the line feed are expected to come out as one blank each.
        unit.failure = QStringLiteral("CRC\tmismatch\non SYS0");
        // The dash stands in the second field because nothing was set for it here; an empty field
        // keeps its place in the line.
        QCOMPARE(HeadlessReport::unitLine(unit),
                 QStringLiteral("Device 12\t-\t3-2.4\tfailed\t01:01:01\tCRC mismatch on SYS0"));
    }

    void theSummaryLineKeepsItsFiguresWhateverTheirDigits_data()
    {
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("passed");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        // With nothing finished and nothing passed there is nothing to divide by, and both figures
        // are written as 0.00.
        QTest::newRow("none") << 0 << 0 << qint64(0)
                              << QStringLiteral("Summary: 0 finished, 0 passed, 0 failed of 8 asked, success rate "
                                                "%0.00, average 0.00s, ended by timeout, exit status 4");
        // The rate is 11 / 12 = 91.67 percent. The average is taken over the passed units alone:
        // 387 / 11 = 35.18 seconds, where all twelve would give 32.25. The percent sign stands
        // before the figure, and "%91" reads as a place marker to QString::arg, so a later arg
        // call on the finished text could replace part of the figure.
        QTest::newRow("twelve") << 12 << 11 << qint64(387)
                                << QStringLiteral("Summary: 12 finished, 11 passed, 1 failed of 8 asked, success rate "
                                                  "%91.67, average 35.18s, ended by timeout, exit status 4");
    }
    void theSummaryLineKeepsItsFiguresWhateverTheirDigits()
    {
        QFETCH(int, finished);
        QFETCH(int, passed);
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        HeadlessReport::Summary summary;
        summary.finished = finished;
        summary.passed = passed;
        summary.units = 8;
        summary.successSeconds = seconds;
        summary.end = End::Timeout;
        // The line prints the status it is given and does not work it out: the row with a failed
        // unit still shows 4, where exitStatus would put the failure first.
        summary.exitStatus = 4;
        QCOMPARE(HeadlessReport::summaryLine(summary), expected);
    }

    // --help left out the commands that export what the station recorded, and their options.
    void helpNamesEveryCommandAndOption()
    {
        const HeadlessOptions help =
            HeadlessOptions::parse({QStringLiteral("tessellwright"), QStringLiteral("--help")});
        QCOMPARE(help.action, HeadlessOptions::Action::Help);
        for (const char* name : {"--headless", "--package", "--type", "--units", "--timeout", "--json", "--work-order",
                                 "--batch", "--export-records", "--yield-report", "--since", "--until", "--station",
                                 "--simulated", "--serve", "--help", "--version"})
            QVERIFY2(help.text.contains(QLatin1String(name)), name);
        // The blanks before the number belong to the text looked for, so a 5 or 7 elsewhere in the
        // help does not count.
        for (const char* status : {"  5    bad arguments", "  7    another copy of the program runs on this station"})
            QVERIFY2(help.text.contains(QLatin1String(status)), status);
    }

    // A script that asked for JSON reads a refusal from standard output as it reads a run's end:
    // one summary object naming the message standard error carried, by its catalogue name.
    void jsonRefusalsCarryTheirMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("id");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("station in use") << int(HeadlessOptions::StationBusy) << int(MessageId::StationInUse)
                                        << QStringList{QStringLiteral("ann"), QStringLiteral("9:00")};
        QTest::newRow("package refused") << int(HeadlessOptions::PackageRefused) << int(MessageId::TwoBlfFiles)
                                         << QStringList{};
        QTest::newRow("bad arguments") << int(HeadlessOptions::BadArguments) << int(MessageId::BadArguments)
                                       << QStringList{QStringLiteral("--units must be a whole number")};
    }
    void jsonRefusalsCarryTheirMessage()
    {
        QFETCH(int, status);
        QFETCH(int, id);
        QFETCH(QStringList, arguments);
        // The expected text is taken from the catalogue with the same arguments, so rewording a
        // message does not break this test.
        const OperatorMessage message = OperatorMessages::message(MessageId(id), arguments);
        // Text that is not valid JSON parses to an empty object, so the first comparison below
        // would fail.
        const QJsonObject json =
            QJsonDocument::fromJson(
                HeadlessReport::summaryJson(HeadlessReport::refusedSummary(status, message)).toUtf8())
                .object();
        QCOMPARE(json.value(QStringLiteral("type")).toString(), QStringLiteral("summary"));
        QCOMPARE(json.value(QStringLiteral("end")).toString(), QStringLiteral("refused"));
        QCOMPARE(json.value(QStringLiteral("exitStatus")).toInt(), status);
        QCOMPARE(json.value(QStringLiteral("message")).toString(), message.text);
        QCOMPARE(json.value(QStringLiteral("messageId")).toString(),
                 QString::fromLatin1(OperatorMessages::entry(MessageId(id)).key));
        // A run that ended without anything to say carries both, empty.
        const QJsonObject plain = QJsonDocument::fromJson(HeadlessReport::summaryJson({}).toUtf8()).object();
        // Compared as JSON values and not through toString(), which gives an empty string for a
        // missing key too. The key has to be there.
        QCOMPARE(plain.value(QStringLiteral("message")), QJsonValue(QString()));
        QCOMPARE(plain.value(QStringLiteral("messageId")), QJsonValue(QString()));
    }

    // A reversed export range exported nothing and ended with 0, as a good one would. Every
    // command ends bad arguments with the one status a script reads for them.
    void everyCommandEndsBadArgumentsWithFive_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        // Each row fills in the two times as they were typed, not in a normalised form.
        const QString reversed = QStringLiteral("The time range is empty or reversed: from %1 to %2.\n");
        // FROM and TO are given and FILE is not, so the usage line is the answer.
        QTest::newRow("export: FILE missing") << QStringList{"--export-records", "2026-03-14", "2026-03-15"} << 5
                                              << QStringLiteral("Usage: tessellwright --export-records FROM TO FILE\n");
        QTest::newRow("export: no date") << QStringList{"--export-records", "today", "2026-03-15", "u.csv"} << 5
                                         << QStringLiteral("Not a date or time: today\n");
        QTest::newRow("export: TO before FROM")
            << QStringList{"--export-records", "2026-03-15", "2026-03-14", "u.csv"} << 5
            << reversed.arg(QStringLiteral("2026-03-15"), QStringLiteral("2026-03-14"));
        // With a time of day each end is one instant, so equal ends leave nothing between them.
        // This is refused like a reversed range.
        QTest::newRow("export: one instant")
            << QStringList{"--export-records", "2026-03-14T10:00", "2026-03-14T10:00", "u.csv"} << 5
            << reversed.arg(QStringLiteral("2026-03-14T10:00"), QStringLiteral("2026-03-14T10:00"));
        // One whole day is a range: it gets as far as the missing records file.
        QTest::newRow("export: one day") << QStringList{"--export-records", "2026-03-14", "2026-03-14", "u.csv"} << 1
                                         << QStringLiteral("Export Records failed: No records file: ");
        QTest::newRow("yield: --until before --since")
            << QStringList{"--yield-report", "y.pdf", "--since", "2026-03-15", "--until", "2026-03-14"} << 5
            << reversed.arg(QStringLiteral("2026-03-15"), QStringLiteral("2026-03-14"));
    }
    void everyCommandEndsBadArgumentsWithFive()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, said);
        // An empty folder holds no records file, so an accepted range ends there with 1 instead of
        // writing an export.
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        // The rows name their output files without a folder. Inside the temporary folder, a file
        // written by mistake is found by the last check and removed with the folder.
        QDir::setCurrent(dir.path());
        QString out;
        QString err;
        const QStringList all = QStringList{QStringLiteral("tessellwright")} + arguments;
        // The first argument picks the command. Both take the whole command line, program name
        // included, and hand back what they would print through the two strings.
        const int code = arguments.first() == QLatin1String("--export-records")
                             ? RecordSettings::exportCommand(all, dir.path(), &out, &err)
                             : YieldReport::command(all, {dir.filePath(QStringLiteral("Tessellwright.db")), QString()},
                                                    false, &out, &err);
        // Goes back before the first check, because a failing check leaves the function at once
        // and later tests would then run in a folder that is gone.
        QDir::setCurrent(old);
        QCOMPARE(code, status);
        QVERIFY2(err.startsWith(said), qPrintable(err));
        QCOMPARE(out, QString());
        // A refused command leaves nothing behind, neither an output file nor a database created
        // by opening it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void badArgumentsKnowWhetherJsonWasAsked()
    {
        const HeadlessOptions json = HeadlessOptions::parse(
            {QStringLiteral("tessellwright"), QStringLiteral("--headless"), QStringLiteral("--json")});
        // No package is named, so parsing ends in an error. It still has to report that JSON was
        // asked for, or the refusal could not be written in the form the script reads.
        QCOMPARE(json.action, HeadlessOptions::Action::Error);
        QVERIFY(json.jsonAsked);
        const HeadlessOptions text =
            HeadlessOptions::parse({QStringLiteral("tessellwright"), QStringLiteral("--headless")});
        QVERIFY(!text.jsonAsked);
    }
};

// Runs on a QCoreApplication: the session gets its event loop, and no display is needed.
QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
