// The work order a station's units are made for: what the settings ask of it, the dialog that
// asks for it at Start (through its seam), the File menu, the work-information column; and
// File > "Find Unit...", which shows every attempt of a unit from a records file the recorder
// wrote.

#include "RecordTestSupport.h"
#include "support/TestSupport.h"

#include "app/CMainFrame.h"
#include "engine/DeviceStatusRecord.h"
#include "gui/WorkOrderDialog.h"
#include "gui/WorkOrderPrompt.h"
#include "monitor/CFileProcessView.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"
#include "records/WorkOrder.h"
#include "session/DownloadSession.h"
#include "workinfo/CWorkInfoView.h"
#include "yield/FindUnitDialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// Answers the work-order questions with scripted answers, nullopt standing for Cancel, and keeps
// every request; a question nobody scripted is cancelled and fails the test.
class RecordingWorkOrderPrompt : public WorkOrderPrompt {
public:
    // The prompt is installed for exactly as long as this object lives. The tests declare it after
    // the StationWindow, so it is destroyed first and the window is torn down with no prompt
    // installed.
    RecordingWorkOrderPrompt() { WorkOrderPrompt::install(this); }
    ~RecordingWorkOrderPrompt() override { WorkOrderPrompt::install(nullptr); }

    std::optional<WorkOrderAnswer> ask(const WorkOrderRequest& request) override
    {
        // The request is kept before an answer is looked up, so even a question nobody scripted
        // shows up in the count.
        requests.append(request);
        if (answers.isEmpty()) {
            // qFail only marks the test as failed and does not leave this function, so an answer
            // must still be returned. Cancel is the one that lets the caller go no further.
            QTest::qFail("a work order was asked for that nobody scripted", __FILE__, __LINE__);
            return std::nullopt;
        }
        return answers.dequeue();
    }

    // Each kept request carries its check function, which the tests call after the question has
    // been answered.
    QList<WorkOrderRequest> requests;
    QQueue<std::optional<WorkOrderAnswer>> answers;
};

// A station with the real engine libraries and a package that is no archive: a Start that gets
// past its own checks ends at the package, with a box that names it.
struct StationWindow {
    // The frame member is already constructed when this body runs, but Create() is called only
    // once the engine, the package and the settings file are in place. Settings written later
    // would miss the start-up of the window.
    explicit StationWindow(const QByteArray& unitSettings)
    {
        folder.linkEngine();
        writeFile(folder.filePath(QStringLiteral("package.zip")), "package");
        // The caller's text comes last so that its lines fall under [Unit_Setting]. It has to
        // bring its own line ends, as in "Require_Work_Order=1\n".
        writeFile(
            folder.filePath(QStringLiteral("Tessellwright.ini")),
            "[Package_Setting]\nPackage_File=" + QFile::encodeName(folder.filePath(QStringLiteral("package.zip"))) +
                "\n[Unit_Setting]\n" + unitSettings);
        frame.Create();
        frame.InitialUpdateAllViews();
    }

    void pressStart()
    {
        // click() runs the Start handler before it returns, so a scripted prompt has been answered
        // by then. What remains is the session's own work, waited for up to 60 seconds; after a
        // Cancel the session is not busy and the wait ends at once. A timeout marks the test
        // failed but returns only from this helper, so the calling test runs on.
        frame.GetPackageForm()->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!frame.GetSession().busy(), 60000);
    }

    // Members are destroyed in reverse order: the frame goes first, while the message service and
    // the folder it works with still exist.
    TestAppFolder folder;
    RecordingMessageService messages;
    CMainFrame frame;
};

// Gives the newest unit's work order, its run's work order and its run's batch, joined by slashes,
// such as "WO-7/WO-7/B1". The result is empty when the file cannot be opened, the query fails or
// no unit is recorded. A NULL in one of the columns also empties it, because SQLite's || then
// yields NULL.
QString lastUnitWorkOrder(const QString& databasePath)
{
    QString workOrder;
    {
        // The connection has a name of its own, so the default connection is left alone. The inner
        // block ends the life of the database handle and the query before removeDatabase(), since
        // Qt complains of a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("work-order-check"));
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT units.work_order || '/' || runs.work_order || '/' || runs.batch "
                                          "FROM units JOIN runs ON runs.id = units.run_id ORDER BY units.id DESC")) &&
                query.next())
                workOrder = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("work-order-check"));
    return workOrder;
}

} // namespace

// QTest runs each private slot as a test, with the _data slot supplying rows to the test of the
// same name. Every test builds its own dialog, window or folder, so none depends on what another
// left behind.
class TestWorkOrder : public QObject {
    Q_OBJECT
private slots:
    // The dialog says why a value cannot be taken and stays with everything typed in it.
    void dialogSaysWhyAndKeepsWhatWasTyped_data()
    {
        // The column names must match the QFETCH names in the test. An empty refusal means the
        // values are accepted; otherwise it is a part of the text the dialog must show.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("workOrder");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("refusal");

        // The length follows the constant, but the row names and expected texts below spell out 64
        // and 65, so a change of the limit has to be made there too.
        const QString longest(WorkOrder::kMaxLength, QLatin1Char('W'));
        // The blanks around the value are not held against it: "  WO-1234 " fits the pattern only
        // once trimmed.
        QTest::newRow("matches the pattern") << "WO-[0-9]{4}"
                                             << "  WO-1234 "
                                             << "B1" << QString();
        // The pattern has to cover the whole value. A plain search would find WO-1234 inside
        // WO-12345 and let it through.
        QTest::newRow("refused by the pattern")
            << "WO-[0-9]{4}"
            << "WO-12345"
            << ""
            << "The work order WO-12345 does not match this station's work order pattern WO-[0-9]{4}";
        QTest::newRow("a part matching is not enough") << "WO-[0-9]{4}"
                                                       << "xWO-1234"
                                                       << ""
                                                       << "does not match";
        // Three blanks trim to nothing and so count as no work order. The batch given beside them
        // does not make up for it.
        QTest::newRow("missing") << ""
                                 << "   "
                                 << "B1"
                                 << "This station needs a work order";
        // This row and the next sit on either side of the limit: 64 characters pass and 65 are
        // refused.
        QTest::newRow("64 characters") << "" << longest << "" << QString();
        QTest::newRow("65 characters") << "" << longest + u'W' << ""
                                       << "The work order has 65 characters; at most 64 are allowed.";
        QTest::newRow("batch of 65 characters")
            << ""
            << "WO-1" << longest + u'B' << "The batch has 65 characters; at most 64 are allowed.";
        // The tab stands between other characters, so trimming cannot remove it and the check
        // itself has to find it.
        QTest::newRow("tab") << ""
                             << "WO\t1"
                             << ""
                             << "The work order holds a control character";
        QTest::newRow("line break in the batch") << ""
                                                 << "WO-1"
                                                 << "B\n2"
                                                 << "The batch holds a control character";
    }
    void dialogSaysWhyAndKeepsWhatWasTyped()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, workOrder);
        QFETCH(QString, batch);
        QFETCH(QString, refusal);
        // The first value makes the work order required, which the "missing" row relies on. An
        // empty pattern puts no demand on the form of the value.
        const WorkOrder::Settings settings{true, pattern};
        WorkOrderRequest request;
        request.workOrder = QStringLiteral("WO-0000");
        // The check answers with the reason for a refusal, or with an empty text when the values
        // can be taken. The settings are captured by copy, so the function stands on its own.
        request.check = [settings](const QString& typedOrder, const QString& typedBatch) {
            return WorkOrder::checkForStart(settings, typedOrder, typedBatch).text;
        };
        WorkOrderDialog dialog(request);
        dialog.show();
        auto* orderEdit = dialog.findChild<QLineEdit*>(QStringLiteral("workOrderEdit"));
        // The value offered by the request is checked before the row's value overwrites it.
        QCOMPARE(orderEdit->text(), QStringLiteral("WO-0000"));
        orderEdit->setText(workOrder);
        dialog.findChild<QLineEdit*>(QStringLiteral("batchEdit"))->setText(batch);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

        if (refusal.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // The answer comes back trimmed, so "  WO-1234 " is handed on as WO-1234.
            QCOMPARE(dialog.answer().workOrder, workOrder.trimmed());
            QCOMPARE(dialog.answer().batch, batch.trimmed());
            return;
        }
        QVERIFY(dialog.isVisible());
        QVERIFY2(dialog.problem().contains(refusal), qPrintable(dialog.problem()));
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("workOrderProblemLabel"))->isVisible());
        // The comparison is with the untrimmed value: in the "missing" row the three blanks must
        // still be in the field after the refusal.
        QCOMPARE(orderEdit->text(), workOrder);
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("batchEdit"))->text(), batch);
    }

    // Required: Start asks, prefilled with the station's values; Cancel starts nothing. The
    // values taken go on the work-information column and on the next run.
    void startAsksForTheWorkOrderWhenRequired()
    {
        StationWindow station("Require_Work_Order=1\nWork_Order_Pattern=WO-[0-9]+\n");
        RecordingWorkOrderPrompt prompt;
        station.frame.GetStation().setWorkOrder(QStringLiteral("WO-1"), QStringLiteral("B0"));

        prompt.answers.enqueue(std::nullopt);
        // One spy covers both presses. It must stay at zero after the Cancel and rise above zero
        // after the second press, which shows that the session was left alone the first time.
        QSignalSpy stateChanges(&station.frame.GetSession(), &DownloadSession::stateChanged);
        station.pressStart();
        QCOMPARE(prompt.requests.size(), 1);
        QCOMPARE(prompt.requests.first().workOrder, QStringLiteral("WO-1"));
        QCOMPARE(prompt.requests.first().batch, QStringLiteral("B0"));
        // The seam hands the dialog the station's own check.
        QVERIFY(prompt.requests.first().check(QStringLiteral("X-1"), QString()).contains(QStringLiteral("WO-[0-9]+")));
        QVERIFY(prompt.requests.first().check(QStringLiteral("WO-2"), QString()).isEmpty());
        QCOMPARE(stateChanges.size(), 0);
        QVERIFY(station.messages.texts().isEmpty());
        // A Cancel also leaves the station's earlier value in place.
        QCOMPARE(station.frame.GetStation().workOrder(), QStringLiteral("WO-1"));

        prompt.answers.enqueue(WorkOrderAnswer{QStringLiteral("WO-7"), QStringLiteral("B1")});
        station.pressStart();
        // The count runs over both presses: one question from the cancelled Start and one from
        // this one.
        QCOMPARE(prompt.requests.size(), 2);
        QVERIFY(stateChanges.size() > 0);
        QCOMPARE(station.frame.GetStation().workOrder(), QStringLiteral("WO-7"));
        QCOMPARE(station.frame.GetStation().batch(), QStringLiteral("B1"));
        QCOMPARE(station.frame.GetWorkInfoView()->GetWorkOrderText(), QStringLiteral("Work order: WO-7  Batch: B1"));
        // isHidden() asks for the label's own hidden state, so the result does not depend on
        // whether the window is on the screen.
        QVERIFY(!station.frame.GetWorkInfoView()->findChild<QLabel*>(QStringLiteral("workOrderLabel"))->isHidden());
        // Past its work order, the Start went on to the package.
        for (const QString& text : station.messages.texts())
            QVERIFY2(!text.contains(QStringLiteral("work order")), qPrintable(text));
    }

    // A pattern that does not compile is no question for the operator: Start refuses it with
    // its box, as it refuses a device ID pattern.
    void patternThatDoesNotCompileRefusesStart()
    {
        // The group opened by "(" is never closed, which makes the expression invalid.
        StationWindow station("Require_Work_Order=1\nWork_Order_Pattern=WO-(\n");
        RecordingWorkOrderPrompt prompt;
        station.pressStart();
        // The pattern is tested before any question is put. With no answer scripted, a question
        // would also fail the test inside the prompt.
        QVERIFY(prompt.requests.isEmpty());
        const QStringList texts = station.messages.texts();
        // Exactly one box shows that the Start ended at the pattern, because one that went on to
        // the package would have added a box about it.
        QCOMPARE(texts.size(), 1);
        // Only the beginning is compared, since the rest is the regular expression engine's own
        // wording.
        QVERIFY2(texts.first().startsWith(QStringLiteral("The work order pattern WO-( ([Unit_Setting] "
                                                         "Work_Order_Pattern) is not a valid regular expression: ")),
                 qPrintable(texts.first()));
        QVERIFY(!station.frame.GetPackageForm()->Run().running());
    }

    // Without the requirement Start asks nothing; File > "Work Order..." sets the values for the
    // next Start, and an empty work order clears it.
    void fileMenuSetsTheWorkOrderForTheNextStart()
    {
        // The pattern is set without Require_Work_Order, so the two settings are tested apart from
        // each other.
        StationWindow station("Work_Order_Pattern=WO-[0-9]+\n");
        RecordingWorkOrderPrompt prompt;
        QAction* action = station.frame.findChild<QAction*>(QStringLiteral("workOrderAction"));
        QVERIFY(action != nullptr);
        QCOMPARE(station.frame.findChild<QAction*>(QStringLiteral("findUnitAction"))->text(),
                 QStringLiteral("Find Unit..."));

        prompt.answers.enqueue(WorkOrderAnswer{QStringLiteral("WO-9"), QString()});
        action->trigger();
        QCOMPARE(station.frame.GetStation().workOrder(), QStringLiteral("WO-9"));
        // With an empty batch the text ends after the work order and has no "Batch:" part.
        QCOMPARE(station.frame.GetWorkInfoView()->GetWorkOrderText(), QStringLiteral("Work order: WO-9"));
        // Not required here: clearing it is allowed, but a value given must still fit.
        QVERIFY(prompt.requests.last().check(QString(), QString()).isEmpty());
        QVERIFY(!prompt.requests.last().check(QStringLiteral("X"), QString()).isEmpty());

        station.pressStart();
        // The single request is the one made through the menu. The Start added none, even though a
        // work order was set.
        QCOMPARE(prompt.requests.size(), 1);
        station.messages.clearRequests();

        prompt.answers.enqueue(WorkOrderAnswer{QString(), QString()});
        action->trigger();
        // Once the work order is cleared, the column hides its label as well as emptying the text.
        QVERIFY(station.frame.GetWorkInfoView()->GetWorkOrderText().isEmpty());
        QVERIFY(station.frame.GetWorkInfoView()->findChild<QLabel*>(QStringLiteral("workOrderLabel"))->isHidden());
    }

    // What the recorder wrote for a run with a work order, found again by the unit's serial with
    // each attempt's lines; an identity never recorded is said not found.
    void findUnitShowsEveryAttemptWithItsLines()
    {
        TestAppFolder folder;
        const QString database = folder.filePath(QString::fromLatin1(RecordStore::kFileName));
        {
            // The recorder lives in a block of its own, so it is closed and gone before the file
            // is read below.
            Recorder recorder;
            // A fixed clock and a fixed serial keep the records the same on every run. Both tries
            // get SN-42, which makes them two attempts of one unit.
            recorder.setDeviceClock([] { return int64_t{1000}; });
            recorder.setSerialSource([](int) { return QStringLiteral("SN-42"); });
            QVERIFY(recorder.open(
                {database, folder.filePath(QString::fromLatin1(ResultStatistics::kFileName)), QString()}));
            RunInfo run;
            run.station = QStringLiteral("S1");
            run.operatorName = QStringLiteral("ada");
            run.workOrder = QStringLiteral("WO-7");
            run.batch = QStringLiteral("B1");
            recorder.beginRun(run);
            // A failed try, then a passed one, each with a debug line of its own.
            const QList<QStringList> tries{
                {"1|4|0|BootROM connected", "2|10|0|Writing SYS0, try 1", "2|6|40|USB transfer timed out"},
                {"1|4|0|BootROM connected", "2|10|0|Writing SYS0, try 2", "2|8|100|Download passed"}};
            for (const QStringList& script : tries) {
                for (const QString& step : script) {
                    const QStringList f = step.split(u'|');
                    // The location text depends on the first number: "1-1.3" for 1 and "3-1.3"
                    // otherwise. The reports of a try therefore change location midway, yet must
                    // still be recorded as one attempt.
                    auto report = makeReport(f.at(0).toInt(), f.at(1).toInt(), f.at(2).toInt(), f.at(3),
                                             f.at(0) == u'1' ? QStringLiteral("1-1.3") : QStringLiteral("3-1.3"));
                    report->startTime = 965;
                    // The 3 passed here is the value expected in the third column of the attempt's
                    // row below.
                    recorder.onReport(3, *report);
                }
            }
            recorder.endRun(RunEnd::Stopped);
            // Writing goes on apart from the calls above, so the test waits up to ten seconds for
            // it to finish before closing the recorder.
            QVERIFY(recorder.waitWritten(10000));
            recorder.close();
        }
        QCOMPARE(lastUnitWorkOrder(database), QStringLiteral("WO-7/WO-7/B1"));

        FindUnitDialog dialog({database, QString()}, [] { return false; });
        dialog.show();
        // The result arrives through the event loop after click() has returned. wait() needs a new
        // signal each time, which is why it can serve the second search as well.
        QSignalSpy shown(&dialog, &FindUnitDialog::shown);
        // The blanks around the serial are dropped, as the status text below names plain SN-42.
        dialog.findChild<QLineEdit*>(QStringLiteral("findUnitEdit"))->setText(QStringLiteral(" SN-42 "));
        dialog.findChild<QPushButton*>(QStringLiteral("findUnitButton"))->click();
        QVERIFY(shown.wait(10000));
        QCOMPARE(dialog.statusText(), QStringLiteral("SN-42: 2 attempts."));
        auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("findUnitAttemptsTable"));
        QCOMPARE(table->rowCount(), 2);
        // Attempts are listed oldest first: row 0 is the failed try and row 1 the passed one. The
        // fixed column numbers here have to follow any change in the order of rowTexts().
        const QStringList first = FindUnitDialog::rowTexts(dialog.attempts().first().attempt);
        QCOMPARE(first.at(0), QStringLiteral("1"));
        QCOMPARE(first.at(1), QStringLiteral("S1"));
        QCOMPARE(first.at(2), QStringLiteral("3"));
        QCOMPARE(first.at(7), QStringLiteral("failed"));
        QCOMPARE(first.at(8), QStringLiteral("USB transfer timed out"));
        QCOMPARE(first.at(10), QStringLiteral("ada"));
        QCOMPARE(first.at(11), QStringLiteral("WO-7"));
        QCOMPARE(table->item(1, 7)->text(), QStringLiteral("passed"));
        // The newest attempt is chosen; choosing another shows its own lines.
        auto* lines = dialog.findChild<QListWidget*>(QStringLiteral("findUnitLinesList"));
        // Nothing has been selected yet, so the lines shown must be those of the last attempt.
        QCOMPARE(lines->count(), dialog.attempts().last().lines.size());
        table->selectRow(0);
        QCOMPARE(lines->count(), dialog.attempts().first().lines.size());
        QVERIFY(lines->count() > 0);
        // The try number tells the attempts apart: the second attempt's line would say "try 2", so
        // a list that was not refreshed is caught even if the counts are equal.
        QVERIFY2(lines->item(0)->text().contains(QStringLiteral("Writing SYS0, try 1")),
                 qPrintable(lines->item(0)->text()));

        // This search goes straight to find(), without the field and the button.
        dialog.find(QStringLiteral("SN-43"));
        QVERIFY(shown.wait(10000));
        QCOMPARE(dialog.statusText(), QStringLiteral("Not found: no download of the unit SN-43 is recorded."));
        // An unsuccessful search must also clear the rows and lines left from SN-42, or they would
        // seem to belong to SN-43.
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(lines->count(), 0);
    }

    void findUnitSaysWhenTheRecordsCannotBeRead()
    {
        TestAppFolder folder;
        // No file of this name is created in the folder, so the read has to fail.
        FindUnitDialog dialog({folder.filePath(QStringLiteral("nothing.db")), QString()}, [] { return false; });
        QSignalSpy shown(&dialog, &FindUnitDialog::shown);
        dialog.find(QStringLiteral("SN-1"));
        // The shown signal comes after a failed read too, so a caller waiting for it is not left
        // hanging.
        QVERIFY(shown.wait(10000));
        QVERIFY2(dialog.statusText().startsWith(QStringLiteral("The unit's record could not be read: ")),
                 qPrintable(dialog.statusText()));
    }
};

// QTEST_MAIN supplies main() with the application object that the widgets need. The .moc file is
// included after it because the Q_OBJECT class is defined in this source file rather than in a
// header.
QTEST_MAIN(TestWorkOrder)
#include "tst_workorder.moc"
