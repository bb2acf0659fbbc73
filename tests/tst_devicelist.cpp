/*
 * Feeds status records, each naming a stage, a state and an address, to the device list and
 * compares the rows, bars, statistics, log and saved settings that come of them. Each test builds
 * a view of its own, empty or from stored port lists, so no test depends on another's rows. The
 * usual path is a connection report, which gives an address its number and row, then progress or
 * end reports that find the row again by stage and address. Elapsed times are set through the
 * start time in a record, stall times through a clock the test moves by hand.
 */
#include "engine/DeviceReportRules.h"
#include "monitor/CListProgress.h"
#include "monitor/FlashErrorBox.h"
#include "session/DeviceNumbering.h"
#include "support/ScopedEnv.h"
#include "tst_devicelist_fixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not run by itself:
// it fills the table for the slot of the same name, which then runs once per table row.
class TestDeviceList : public QObject {
    Q_OBJECT
private slots:
    // ---- the list ----

    void startupMakesRowsFromThePortLists()
    {
        // A stored port list is a count plus one address per port, numbered from 1. Port n lands
        // in row n - 1, so the address of port 2, USB/1-2, is expected in row 1.
        ViewFixture f({{{kBootRom, kCount}, QStringLiteral("2")},
                       {{kBootRom, portKey(1)}, QStringLiteral("USB/1-1")},
                       {{kBootRom, portKey(2)}, QStringLiteral("USB/1-2")}});
        QCOMPARE(f.view->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(f.cell(row, CTessellwrightView::ColPort), QStringLiteral("Device %1").arg(row + 1));
            QCOMPARE(f.cell(row, CTessellwrightView::ColAddress), QStringLiteral("USB/1-%1").arg(row + 1));
            QCOMPARE(f.cell(row, CTessellwrightView::ColStatus), QStringLiteral("Idle"));
            // A remembered port says nothing about a device being there now, so the time stays
            // empty and the icon stays the idle one.
            QCOMPARE(f.cell(row, CTessellwrightView::ColTime), QString());
            QVERIFY(!f.view->RowShowsConnectedIcon(row));
            // GetBar takes the device number, which starts at 1, while the bar itself reports the
            // row, which starts at 0. For row 0 the bar is GetBar(1) and its GetRowIndex is 0.
            CListProgress* bar = f.view->GetBar(row + 1);
            QVERIFY(bar != nullptr);
            QCOMPARE(bar->GetRowIndex(), row);
            QCOMPARE(bar->GetPos(), 0);
        }
        // An idle row has an icon too, so RowShowsConnectedIcon being false means a different
        // icon, not a missing one.
        QVERIFY(!f.view->item(0, CTessellwrightView::ColConnect)->icon().isNull());
        QCOMPARE(f.view->rowHeight(0), 36);
        QCOMPARE(f.view->iconSize(), QSize(36, 36));
        QCOMPARE(f.view->objectName(), QStringLiteral("deviceListView"));
    }

    void portListWithGapsGivesOnlyTheCountedRows()
    {
        // The count limits which port numbers are read. With a count of 2 the numbers 1 and 2 are
        // looked up: 1 gives A, 2 has no entry and makes no row, and 3 lies past the count, so C
        // is never taken in.
        ViewFixture f({{{kBootRom, kCount}, QStringLiteral("2")},
                       {{kBootRom, portKey(1)}, QStringLiteral("A")},
                       {{kBootRom, portKey(3)}, QStringLiteral("C")}});
        QCOMPARE(f.view->rowCount(), 1);
        QCOMPARE(f.cell(0, CTessellwrightView::ColAddress), QStringLiteral("A"));
        // find answers 0 for an address that has no number, which is free for that use because
        // real numbers start at 1.
        QCOMPARE(f.view->Numbering().find(StageBootRom, QStringLiteral("C")), 0);
    }

    void bootLoaderPortListSharesTheBootRomRow()
    {
        // The two stages number their addresses separately but share the rows. Boot loader port 1
        // falls on the row that boot ROM port 1 made and puts B in place of A; port 2 has no row
        // yet and gets a new one.
        ViewFixture f({{{kBootRom, kCount}, QStringLiteral("1")},
                       {{kBootRom, portKey(1)}, QStringLiteral("A")},
                       {{kBootLoader, kCount}, QStringLiteral("2")},
                       {{kBootLoader, portKey(1)}, QStringLiteral("B")},
                       {{kBootLoader, portKey(2)}, QStringLiteral("D")}});
        QCOMPARE(f.view->rowCount(), 2);
        QCOMPARE(f.cell(0, CTessellwrightView::ColAddress), QStringLiteral("B"));
        // The row began as "Idle" from the boot ROM list; taking the boot loader address empties
        // that text.
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QString());
        QCOMPARE(f.cell(1, CTessellwrightView::ColAddress), QStringLiteral("D"));
        QCOMPARE(f.view->GetBar(1)->GetBgColor(), QColor(Qt::white));
    }

    void headingsAndWidths_data()
    {
        // The type given to each column has to be the one QFETCH names for it in the test, or Qt
        // Test stops the run.
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QString>("port");
        QTest::newRow("English") << QByteArray("en_US.UTF-8")
                                 << QStringList{"Connect", "Port", "Address", "Progress", "Time", "Status"}
                                 << QStringLiteral("Device 1");
        QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8")
                                 << QStringList{"设备连接", "设备端口", "设备地址", "下载进度", "时间统计", "状态显示"}
                                 << QStringLiteral("设备 1");
    }
    void headingsAndWidths()
    {
        QFETCH(QByteArray, lang);
        QFETCH(QStringList, headings);
        QFETCH(QString, port);
        // Declared ahead of the fixture so that the language is in force while the view builds its
        // headings and, since locals are destroyed in reverse order, until the view is gone.
        ScopedEnv env("LANG", lang);
        // One stored width is usable and one is not: 222 is taken for Address, while 0 for Time
        // falls back to the default of 80. The other columns have no entry and show their
        // defaults.
        ViewFixture f(
            {{{QStringLiteral("ColumnWith_Settings"), QStringLiteral("DeviceAddress_ColumnWith")},
              QStringLiteral("222")},
             {{QStringLiteral("ColumnWith_Settings"), QStringLiteral("ElapsedTime_ColumnWith")}, QStringLiteral("0")}});
        QStringList shown;
        for (int column = 0; column < CTessellwrightView::ColumnCount; ++column)
            shown.append(f.view->horizontalHeaderItem(column)->text());
        QCOMPARE(shown, headings);
        const QList<int> widths{70, 70, 222, 400, 80, 300};
        for (int column = 0; column < CTessellwrightView::ColumnCount; ++column)
            QCOMPARE(f.view->columnWidth(column), widths.at(column));
        // The text in the Port column is made when a row is added, so a report is needed to see
        // that it follows the language as the headings do.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        QCOMPARE(f.cell(0, CTessellwrightView::ColPort), port);
    }

    void reportStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("connectedIcon");
        QTest::addColumn<QColor>("barColour");
        QTest::addColumn<QString>("barText");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("successes");
        // Progress states share this blue and show the percentage from the record; they differ
        // only in the state name in the bar's text.
        const QColor blue(50, 199, 248);
        const QColor untouched; // the bar keeps what the connection left
        QTest::newRow("5 downloading") << 5 << true << blue << "Progress: 42%    State:Downloading Data" << 42 << ""
                                       << 0 << 0;
        QTest::newRow("11 burning") << 11 << true << blue << "Progress: 42%    State:Burning Flash" << 42 << "" << 0
                                    << 0;
        QTest::newRow("14 erasing") << 14 << true << blue << "Progress: 42%    State:Erasing All Flash" << 42 << "" << 0
                                    << 0;
        // An end report fills the bar to 100 whatever value it carries, here 42, and counts one
        // download. Only a passed one adds a success as well.
        QTest::newRow("8 passed") << 8 << false << QColor(0, 206, 0) << "成 功" << 100 << "00:01:23" << 1 << 1;
        QTest::newRow("6 aborted") << 6 << false << QColor(255, 0, 0) << "失 败" << 100 << "00:01:23" << 1 << 0;
        // Removal takes the connected icon away but is no result: the bar, the time and the counts
        // stay as they were.
        QTest::newRow("9 removed") << 9 << false << untouched << "" << 0 << "" << 0 << 0;
        QTest::newRow("10 debug line") << 10 << true << untouched << "" << 0 << "" << 0 << 0;
        QTest::newRow("3 other") << 3 << true << untouched << "" << 0 << "" << 0 << 0;
        QTest::newRow("254 unnamed") << 254 << true << untouched << "" << 0 << "" << 0 << 0;
        // A state number the list has no name for is still accepted: its message goes to the
        // Status column and nothing else in the row changes.
        QTest::newRow("77 outside the table") << 77 << true << untouched << "" << 0 << "" << 0 << 0;
    }
    void reportStates()
    {
        QFETCH(int, state);
        QFETCH(bool, connectedIcon);
        QFETCH(QColor, barColour);
        QFETCH(QString, barText);
        QFETCH(int, position);
        QFETCH(QString, time);
        QFETCH(int, downloads);
        QFETCH(int, successes);
        ViewFixture f;
        // Connected first, so an idle icon afterwards is a real change.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("USB/1-1"), QStringLiteral("hello"));
        // None of the expected colours is magenta, so a bar that was left alone can be told from
        // one that was painted again.
        f.view->GetBar(1)->SetBarColor(Qt::magenta);
        QVERIFY(f.view->RowShowsConnectedIcon(0));
        // The start time lies 83 seconds before the fixture's now. End states show that as
        // 00:01:23, one minute and 23 seconds; the other states leave the time cell empty.
        f.post(StageBootRom, state, QStringLiteral("USB/1-1"), QStringLiteral("step"), 42, f.now - 83);

        QCOMPARE(f.view->RowShowsConnectedIcon(0), connectedIcon);
        CListProgress* bar = f.view->GetBar(1);
        // A default QColor is invalid, and the table uses it to mean that the magenta set earlier
        // must still be there.
        QCOMPARE(bar->GetBarColor(), barColour.isValid() ? barColour : QColor(Qt::magenta));
        QCOMPARE(bar->GetText(), barText);
        QCOMPARE(bar->GetPos(), position);
        QCOMPARE(f.cell(0, CTessellwrightView::ColTime), time);
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:step"));
        QCOMPARE(f.view->Statistics().downloadCount(), downloads);
        QCOMPARE(f.view->Statistics().successCount(), successes);
        // Totals are posted only when a download has ended, so the recorder must hold exactly one
        // pair for an end state and nothing for the rest.
        QList<QPair<int, int>> posted;
        if (downloads > 0)
            posted.append({downloads, successes});
        QCOMPARE(f.recorder.totals, posted);
        QCOMPARE(f.view->Statistics().successSeconds(), successes == 1 ? 83 : 0);
    }

    void countsAddUpAndArePosted()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        // A passes twice without connecting again in between, and both count: each end report is a
        // download of its own, not each connection.
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QString(), 0, f.now - 10);
        f.post(StageBootRom, StateAbortProcess, QStringLiteral("B"), QString(), 0, f.now - 20);
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QString(), 0, f.now - 30);
        // Reports from devices without a row count nothing.
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("unknown"));
        // The address is known but the stage is not. Both have to match for a report to find its
        // row, so this one is not counted either.
        f.post(5, StatePassedSuccessfully, QStringLiteral("A"));
        // One pair of running totals, downloads then successes, goes out per counted report. The
        // abort of B raises only the first number, from (1, 1) to (2, 1).
        const QList<QPair<int, int>> expected{{1, 1}, {2, 1}, {3, 2}};
        QCOMPARE(f.recorder.totals, expected);
        // Only passed downloads add their time: 10 s and 30 s from A make 40, and the 20 s of the
        // aborted B are left out.
        QCOMPARE(f.view->Statistics().successSeconds(), 40);
    }

    void changesShowAfterTheBatchOfReports()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        // Three reports in one batch: the row ends up showing the last of them.
        for (int value : {10, 20, 30}) {
            // The events are queued directly, with no event processing between them, so that all
            // three are waiting together. postEvent takes ownership of each event, which is why it
            // is made with new and not deleted here.
            QCoreApplication::postEvent(
                f.view, new DeviceReportEvent(0, makeRecord(StageBootRom, StateDownloadingData, QStringLiteral("A"),
                                                            QStringLiteral("at %1").arg(value), value)));
        }
        // This check runs the event loop until the text matches or time runs out. Once it passes,
        // the last report has been shown and the bar can be compared without waiting.
        QTRY_COMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:at 30"));
        QCOMPARE(f.view->GetBar(1)->GetPos(), 30);
        QCOMPARE(f.view->GetBar(1)->GetText(), QStringLiteral("Progress: 30%    State:Downloading Data"));
    }

    void bootLoaderAddressLandsOnTheBootRomRow()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"), QStringLiteral("rom"));
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("dl"), 30);
        // B is new to the boot loader stage and gets that stage's first number, 1. Row 1 already
        // exists from the boot ROM stage, so it is taken over and no second row appears.
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("B"), QStringLiteral("loader"));
        QCOMPARE(f.view->rowCount(), 1);
        QCOMPARE(f.view->Numbering().find(StageBootLoader, QStringLiteral("B")), 1);
        QCOMPARE(f.cell(0, CTessellwrightView::ColAddress), QStringLiteral("B"));
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:loader"));
        // The bar stays as the boot-ROM download left it.
        QCOMPARE(f.view->GetBar(1)->GetPos(), 30);
        f.post(StageBootLoader, StateBurningFlash, QStringLiteral("B"), QString(), 60);
        QCOMPARE(f.view->GetBar(1)->GetPos(), 60);
    }

    void bootLoaderAddressFirstTakesNumberOne()
    {
        ViewFixture f;
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("B"));
        QCOMPARE(f.view->rowCount(), 1);
        // A boot loader address that comes first also moves the boot ROM counter on to 1. Without
        // that, A would be given number 1 next and would overwrite the row of B; so it gets number
        // 2 and a row of its own.
        QCOMPARE(f.view->Numbering().counter(StageBootRom), 1);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        QCOMPARE(f.view->rowCount(), 2);
        QCOMPARE(f.cell(1, CTessellwrightView::ColPort), QStringLiteral("Device 2"));
        QCOMPARE(f.cell(1, CTessellwrightView::ColAddress), QStringLiteral("A"));
    }

    void repeatedConnectionEmptiesTimeAndStatus()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        // Passing takes the connected icon away and fills in the time, so the checks after the
        // second connection see real changes: the icon back and the time empty.
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QStringLiteral("done"), 0, f.now - 5);
        QCOMPARE(f.cell(0, CTessellwrightView::ColTime), QStringLiteral("00:00:05"));
        // An address that already has a number keeps it. Connecting again resets the row in place
        // instead of adding another.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"), QStringLiteral("again"));
        QCOMPARE(f.view->rowCount(), 1);
        QCOMPARE(f.cell(0, CTessellwrightView::ColTime), QString());
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:again"));
        QVERIFY(f.view->RowShowsConnectedIcon(0));
        // Colour, text and position wait for the next progress report.
        QCOMPARE(f.view->GetBar(1)->GetText(), QStringLiteral("成 功"));
    }

    void unknownDevicesChangeNoRowButAreLogged()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateDebugLog, QStringLiteral("A"), QStringLiteral("known"));
        // Numbers are looked up by stage and address together. A is known to the boot ROM stage
        // only, so the same address from the boot loader is logged under number 0, which stands
        // for no known device.
        f.post(StageBootLoader, StateDebugLog, QStringLiteral("A"), QStringLiteral("other stage"));
        f.post(9, StateDebugLog, QStringLiteral("A"), QStringLiteral("odd stage"));
        // For a stage outside the known ones even a connection report makes no row, although such
        // a report otherwise adds unknown addresses.
        f.post(9, StateConnectionEstablishing, QStringLiteral("Z"));
        QCOMPARE(f.view->rowCount(), 1);
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:known"));
        // The log holds the three debug lines only: the two connection reports leave no entry. The
        // first of each pair is the device number, the second the text between backslashes.
        const QList<QPair<int, QString>> expected{{1, QStringLiteral("Target Debug Message : \\known\\")},
                                                  {0, QStringLiteral("Target Debug Message : \\other stage\\")},
                                                  {0, QStringLiteral("Target Debug Message : \\odd stage\\")}};
        QCOMPARE(f.log, expected);
    }

    void burningFlashErrorsCollectInOneBoxThatBlocksNothing()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        // The value of the record serves as error code here and is written as unsigned 32-bit hex
        // without padding: 0x2a stays 0x2a, 7 becomes 0x7 and -1 becomes 0xffffffff.
        f.post(StageBootRom, StateBurningFlashError, QStringLiteral("A"), QStringLiteral("ecc"), 0x2a);
        // Q has no number. Its error must still reach the box, with the place for the number left
        // blank.
        f.post(StageBootLoader, StateBurningFlashError, QStringLiteral("Q"), QStringLiteral("gone"), 7);
        f.post(StageBootRom, StateBurningFlashError, QStringLiteral("A"), QStringLiteral("ecc"), -1);

        FlashErrorBox* box = f.view->ErrorBox();
        QVERIFY(box != nullptr);
        // Three errors have come in by now, and they have to share one box rather than open one
        // each.
        QCOMPARE(f.frame->findChildren<FlashErrorBox*>().size(), 1);
        QVERIFY(box->isVisible());
        // A modal box would block input to the list's window until somebody closed it, while other
        // devices may still be at work.
        QVERIFY(!box->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(box->windowTitle(), QStringLiteral("Tessellwright 1.7.1.0"));
        QCOMPARE(box->Errors(),
                 (QStringList{QStringLiteral("Device 1:A burning flash error: ecc Error Code is:0x2a"),
                              QStringLiteral("Device :Q burning flash error: gone Error Code is:0x7"),
                              QStringLiteral("Device 1:A burning flash error: ecc Error Code is:0xffffffff")}));
        // Flash errors do not go through the message service at all; the box is their only window.
        QVERIFY(f.messages.requests().isEmpty());
        // Handled in full at once: the row and the log do not wait for the box.
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:ecc"));
        // Each flash error is also written to the log as a debug line, again under number 0 for
        // the unknown Q.
        QCOMPARE(f.log.size(), 3);
        QCOMPARE(f.log.at(1), (QPair<int, QString>{0, QStringLiteral("Target Debug Message : \\gone\\")}));

        // Read and closed, the next error opens an empty box.
        box->accept();
        f.post(StageBootRom, StateBurningFlashError, QStringLiteral("A"), QStringLiteral("late"), 1);
        // The pointer is still good after accept: closing hides the box, and the next error uses
        // the same object with its old lines gone. The repeated device therefore shows one line,
        // not four.
        QCOMPARE(box->Errors(), QStringList{QStringLiteral("Device 1:A burning flash error: late Error Code is:0x1")});
    }

    // Each row sends one more report while the box is open. Removed and passed end the device's
    // connection, so clearing becomes possible; a progress report leaves it connected.
    void rowAfterFlashErrorKeepsNewerState_data()
    {
        QTest::addColumn<int>("laterState");
        QTest::addColumn<bool>("clearViewAllowed");
        QTest::addColumn<QString>("status");
        QTest::newRow("removed") << int(StateUsbRemove) << true << "proc message:later";
        QTest::newRow("passed") << int(StatePassedSuccessfully) << true << "proc message:later";
        QTest::newRow("progress") << int(StateDownloadingData) << false << "proc message:later";
    }
    void rowAfterFlashErrorKeepsNewerState()
    {
        QFETCH(int, laterState);
        QFETCH(bool, clearViewAllowed);
        QFETCH(QString, status);
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateBurningFlashError, QStringLiteral("A"), QStringLiteral("ecc"), 1);
        f.post(StageBootRom, laterState, QStringLiteral("A"), QStringLiteral("later"), 50, f.now);
        // The box is still open, and its error changed nothing that came after it.
        QVERIFY(f.view->ErrorBox()->isVisible());
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), status);
        // One table column serves two checks, because clearing is allowed exactly when this single
        // device no longer shows as connected.
        QCOMPARE(f.view->RowShowsConnectedIcon(0), !clearViewAllowed);
        QCOMPARE(f.view->CanClearView(), clearViewAllowed);
        // Closing the box must not touch the row either, so the same two values are compared again
        // afterwards.
        f.view->ErrorBox()->accept();
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), status);
        QCOMPARE(f.view->CanClearView(), clearViewAllowed);
    }

    void clearViewWhileTheBoxIsOpen()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateBurningFlashError, QStringLiteral("A"), QStringLiteral("ecc"), 1);
        QCOMPARE(f.log.value(0).first, 1);
        // The removal has to come before clearing, since the view may be cleared only when no
        // device is connected.
        f.post(StageBootRom, StateUsbRemove, QStringLiteral("A"));
        f.view->OnClearView();
        QCOMPARE(f.view->rowCount(), 0);
        // The row named in the box is gone by now. Closing the box must work without it, and the
        // next device must start again at the first row.
        f.view->ErrorBox()->accept();
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        QCOMPARE(f.cell(0, CTessellwrightView::ColAddress), QStringLiteral("B"));
    }

    // ---- Stop and the stall watchdog ----

    void stopLeavesNoDeviceLookingActive_data()
    {
        // The states are posted in order after the connection. The entry -1 is not a state but a
        // marker for a long silence, which makes the row stall.
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("barColour");
        QTest::addColumn<int>("position");
        const QColor blue(50, 199, 248);
        const QColor grey(160, 160, 160);
        QTest::newRow("mid-download") << QList<int>{StateDownloadingData} << "interrupted" << grey << 40;
        QTest::newRow("stalled mid-download") << QList<int>{StateBurningFlash, -1} << "interrupted" << grey << 40;
        // Only a download under way is cut short.
        QTest::newRow("connected, not downloading") << QList<int>{} << "interrupted" << grey << 0;
        // A device that has finished or left before Stop keeps its last message and bar. The
        // removed one even keeps the blue and the 40 of its broken download, because its row no
        // longer looks active.
        QTest::newRow("passed") << QList<int>{StateErasingAllFlash, StatePassedSuccessfully} << "proc message:m"
                                << QColor(0, 206, 0) << 100;
        QTest::newRow("aborted") << QList<int>{StateDownloadingData, StateAbortProcess} << "proc message:m"
                                 << QColor(255, 0, 0) << 100;
        QTest::newRow("removed mid-download")
            << QList<int>{StateDownloadingData, StateUsbRemove} << "proc message:m" << blue << 40;
    }
    void stopLeavesNoDeviceLookingActive()
    {
        QFETCH(QList<int>, states);
        QFETCH(QString, status);
        QFETCH(QColor, barColour);
        QFETCH(int, position);
        ViewFixture f;
        qint64 clock = 0;
        // The view asks this function for the time in milliseconds, so changing the local variable
        // moves time on without waiting.
        f.view->SetMonotonicClock([&] { return clock; });
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        for (int state : states) {
            // The stall check runs on both sides of a jump of 200'000 ms. That is 200 s of
            // silence, well over the default limit of 120 s.
            if (state < 0) {
                f.view->CheckStalls();
                clock += 200'000;
                f.view->CheckStalls();
                continue;
            }
            f.post(StageBootRom, state, QStringLiteral("A"), QStringLiteral("m"), 40, f.now);
        }
        // Taken before Stop to show that an interrupted download is counted neither as a download
        // nor as a success.
        const int downloads = f.view->Statistics().downloadCount();
        const QColor before = f.view->GetBar(1)->GetBarColor();

        f.session->engineStopping();
        f.session->engineStopped();
        // Row changes are gathered and shown together, so the pending ones are brought into the
        // cells before they are read.
        f.view->UpdateRows();
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), status);
        QVERIFY(!f.view->RowShowsConnectedIcon(0));
        QVERIFY(f.view->CanClearView());
        CListProgress* bar = f.view->GetBar(1);
        QCOMPARE(bar->GetBarColor(), barColour.isValid() ? barColour : before);
        QCOMPARE(bar->GetPos(), position);
        // A download cut short is grey whole: its empty part once stayed white.
        if (status == QLatin1String("interrupted"))
            QCOMPARE(bar->GetBgColor(), QColor(160, 160, 160));
        QCOMPARE(f.view->Statistics().downloadCount(), downloads);
        QCOMPARE(f.view->Statistics().successCount(), states.contains(StatePassedSuccessfully) ? 1 : 0);

        // The next run's report from the device takes the row on as usual.
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("again"), 5);
        QCOMPARE(bar->GetBarColor(), QColor(50, 199, 248));
        // The background has to go back to white along with the bar colour, or the grey of the
        // interrupted mark would remain behind the new progress.
        QCOMPARE(bar->GetBgColor(), QColor(255, 255, 255));
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:again"));
    }

    void reportsQueuedAtStopCountBeforeTheInterruptedMark()
    {
        ViewFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("m"), 90);
        // Sent by the engine just before it stopped, not yet taken by the list.
        const DeviceStatusRecord passed =
            makeRecord(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QStringLiteral("done"), 100, f.now);
        // The record enters through the engine's callback and no events are processed before the
        // stop, so it is still waiting when the stop begins. It has to be taken in before rows are
        // marked; otherwise a download that passed would be shown as interrupted.
        QCOMPARE(EngineCallback(f.session.get(), 0, &passed), 1);
        f.session->engineStopping();
        f.session->engineStopped();
        f.view->UpdateRows();
        QCOMPARE(f.view->Statistics().successCount(), 1);
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:done"));
        QCOMPARE(f.view->GetBar(1)->GetBarColor(), QColor(0, 206, 0));
    }

    void silentDownloadIsShownAsStalled_data()
    {
        QTest::addColumn<int>("stallSetting"); // -1: key absent
        QTest::addColumn<int>("silentSeconds");
        QTest::addColumn<QString>("status");
        // The limit is inclusive: 119 s of silence is still fine and 120 s is a stall. The text
        // gives the length of the silence, not the limit, so 300 s reads as 300.
        QTest::newRow("default, 119 s") << -1 << 119 << "proc message:m";
        QTest::newRow("default, 120 s") << -1 << 120 << "stalled: no report for 120 s";
        QTest::newRow("default, 300 s") << -1 << 300 << "stalled: no report for 300 s";
        QTest::newRow("set to 5, 4 s") << 5 << 4 << "proc message:m";
        QTest::newRow("set to 5, 5 s") << 5 << 5 << "stalled: no report for 5 s";
        // With a limit of 0 no silence is long enough, however large. It must not be read as a
        // limit that is reached at once.
        QTest::newRow("0 turns it off") << 0 << 100000 << "proc message:m";
    }
    void silentDownloadIsShownAsStalled()
    {
        QFETCH(int, stallSetting);
        QFETCH(int, silentSeconds);
        QFETCH(QString, status);
        MemorySettings::Values stored;
        // Without a stored value the key is left out altogether, so that the view falls back to
        // its own default of 120 s.
        if (stallSetting >= 0)
            stored.insert({QStringLiteral("DeviceMonitor_Settings"), QStringLiteral("Stall_Seconds")},
                          QString::number(stallSetting));
        ViewFixture f(stored);
        QCOMPARE(f.view->StallSeconds(), stallSetting >= 0 ? stallSetting : 120);
        qint64 clock = 1000;
        f.view->SetMonotonicClock([&] { return clock; });
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("m"), 30);
        // Checked once before time moves, so the silence is measured from clock 1000. For 120 s
        // the clock then goes to 121000, and the difference is exactly 120000 ms.
        f.view->CheckStalls();
        // B is connected but not downloading: it has no download to stall.
        clock += qint64(silentSeconds) * 1000;
        f.view->CheckStalls();
        f.view->UpdateRows();
        const bool stalled = status.startsWith(QStringLiteral("stalled"));
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), status);
        // A stall only recolours the bar to amber. The position stays at 30, so it can still be
        // seen how far the download had come.
        QCOMPARE(f.view->GetBar(1)->GetBarColor(), stalled ? QColor(255, 191, 0) : QColor(50, 199, 248));
        QCOMPARE(f.view->GetBar(1)->GetPos(), 30);
        // B connected with an empty message, so its status is the bare prefix. Any stall text here
        // would mean that the check had looked at a device without a download.
        QCOMPARE(f.cell(1, CTessellwrightView::ColStatus), QStringLiteral("proc message:"));
        // A stalled device still counts as connected, as silence alone does not show that it has
        // gone.
        QVERIFY(f.view->RowShowsConnectedIcon(0));

        // A report from the device takes the row on from where it was.
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("A"), QStringLiteral("m"), 31);
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:m"));
        QCOMPARE(f.view->GetBar(1)->GetBarColor(), QColor(50, 199, 248));
        QCOMPARE(f.view->GetBar(1)->GetPos(), 31);
        // The silence must count from the new report. Measured from the old one, a further second
        // would put the row over the limit again in the cases that stalled before.
        clock += 1000;
        f.view->CheckStalls();
        f.view->UpdateRows();
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus), QStringLiteral("proc message:m"));
    }

    void clearViewIsGreyedWhileAnyDeviceIsConnected()
    {
        ViewFixture f;
        // A new menu is made for each question, so the answer reflects the list as it is at that
        // moment. The caller owns the menu, and unique_ptr deletes it.
        auto enabled = [&] {
            std::unique_ptr<QMenu> menu(f.view->CreateContextMenu());
            return menu->actions().value(0)->isEnabled();
        };
        {
            std::unique_ptr<QMenu> menu(f.view->CreateContextMenu());
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("clear view"));
        }
        QVERIFY(!enabled()); // empty list
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("A"));
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        QVERIFY(!enabled());
        // Passing is enough to end a connection for this purpose; the device need not be removed
        // first.
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("A"), QString(), 0, f.now - 3);
        QVERIFY(!enabled()); // B still connected
        f.post(StageBootRom, StateUsbRemove, QStringLiteral("B"));
        QVERIFY(enabled());

        // QPointer turns null when its object is destroyed. It is read straight after clearing,
        // with no event processing here in between, so the bars have to be deleted during the
        // call.
        QPointer<CListProgress> bar = f.view->GetBar(1);
        f.view->OnClearView();
        QCOMPARE(f.view->rowCount(), 0);
        QVERIFY(bar.isNull());
        QVERIFY(!enabled());
        // Numbering starts again, in either stage; the counts go on.
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("C"));
        QCOMPARE(f.cell(0, CTessellwrightView::ColPort), QStringLiteral("Device 1"));
        QCOMPARE(f.view->Numbering().find(StageBootLoader, QStringLiteral("C")), 1);
        QCOMPARE(f.view->Numbering().find(StageBootRom, QStringLiteral("A")), 0);
        f.post(StageBootLoader, StateAbortProcess, QStringLiteral("C"), QString(), 0, f.now);
        // One download from before the clearing, A passed, and one from after it, C aborted, make
        // 2 downloads and 1 success.
        QCOMPARE(f.view->Statistics().downloadCount(), 2);
        QCOMPARE(f.view->Statistics().successCount(), 1);
    }

    void recordWithUnterminatedFields()
    {
        ViewFixture f;
        DeviceStatusRecord record = makeRecord(StageBootRom, StateConnectionEstablishing, QString());
        // Both text fields are filled to their last element, which leaves no terminating zero.
        // Their length then has to come from the size of the field.
        std::fill(std::begin(record.usbAddress), std::end(record.usbAddress), u'a');
        std::fill(std::begin(record.message), std::end(record.message), u'm');
        // The words right after each field are not zero either: reading on would take them in.
        record.state = StateConnectionEstablishing;
        f.post(record);
        QCOMPARE(f.view->rowCount(), 1);
        // Reading stops at the end of the array: 260 characters for the address and 2000 for the
        // message, with nothing lost and nothing added.
        QCOMPARE(f.cell(0, CTessellwrightView::ColAddress), QString(260, QLatin1Char('a')));
        QCOMPARE(f.cell(0, CTessellwrightView::ColStatus),
                 QStringLiteral("proc message:") + QString(2000, QLatin1Char('m')));
        record.state = StateDebugLog;
        f.post(record);
        QCOMPARE(f.log.value(0).second,
                 QStringLiteral("Target Debug Message : \\") + QString(2000, QLatin1Char('m')) + QStringLiteral("\\"));
        // Number 1 shows that the full-length address is cut in the same way each time, so the
        // second report finds the row the first one made.
        QCOMPARE(f.log.value(0).first, 1);
    }

    void destroySavesPortListsAndWidths()
    {
        ViewFixture f({{{kBootRom, kCount}, QStringLiteral("1")}, {{kBootRom, portKey(1)}, QStringLiteral("A")}});
        // B becomes boot ROM number 2. C is the first boot loader address and so takes over row 1
        // from A on screen.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("C"));
        f.view->setColumnWidth(CTessellwrightView::ColStatus, 333);
        f.view->OnDestroy();
        QCOMPARE(f.view->rowCount(), 0);
        QCOMPARE(f.settings.value({kBootRom, kCount}), QStringLiteral("2"));
        // The row showed C at the end, yet A is saved for the boot ROM stage: each stage stores
        // its own addresses, not what the row last displayed.
        QCOMPARE(f.settings.value({kBootRom, portKey(1)}), QStringLiteral("A"));
        QCOMPARE(f.settings.value({kBootRom, portKey(2)}), QStringLiteral("B"));
        QCOMPARE(f.settings.value({kBootLoader, kCount}), QStringLiteral("1"));
        QCOMPARE(f.settings.value({kBootLoader, portKey(1)}), QStringLiteral("C"));
        const QString section = QStringLiteral("ColumnWith_Settings");
        QCOMPARE(f.settings.value({section, QStringLiteral("StatusMsg_ColumnWith")}), QStringLiteral("333"));
        // Every run saves this width too, although nobody changed it: the default of 70 is written
        // out like the 333 set by hand.
        QCOMPARE(f.settings.value({section, QStringLiteral("DeviceState_ColumnWith")}), QStringLiteral("70"));
        // A report still queued after the list went away changes nothing.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("D"));
        QCOMPARE(f.view->rowCount(), 0);
    }

    void portListsRoundTripThroughTheSettingsFile()
    {
        // The view is put together by hand here instead of by the fixture, so that the settings go
        // through a real file. The working directory moves to a temporary folder meanwhile and is
        // set back at the end.
        QTemporaryDir workDir;
        const QString oldCwd = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        RecordingMessageService messages;
        TestAppFolder app;
        app.linkEngine();
        QFile ini(app.filePath(QStringLiteral("Tessellwright.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The file has the same gap as the stored list tested earlier: the count is 2, port 2 is
        // missing and port 3 lies past the count. Only 1-1.1 makes a row.
        ini.write("[BootRom_USB_Settings]\r\nTotal_USB_Port_Num=2\r\n1_USB_PortAddress=1-1.1\r\n"
                  "3_USB_PortAddress=1-1.3\r\n[ColumnWith_Settings]\r\nStatusMsg_ColumnWith=250\r\n");
        ini.close();
        {
            // The order of declaration matters: the view refers to the session and the session to
            // the station, and destruction runs in reverse. The block ends before the file is read
            // back, so all of them are gone by then.
            Station station;
            QObject workInfo;
            DownloadSession session(station);
            CTessellwrightView view(session, &workInfo);
            view.OnInitialUpdate();
            QCOMPARE(view.rowCount(), 1);
            QCOMPARE(view.columnWidth(CTessellwrightView::ColStatus), 250);
            // The record is handed over directly, without the event queue. 1-1.2 gets number 2,
            // the gap in the file, and is saved under that key later.
            view.OnDeviceReport(makeRecord(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1.2")));
            // What the main frame's shutdown order asks of the list.
            view.OnDestroy();
        }
        const QString text = QString::fromUtf8(readAll(app.filePath(QStringLiteral("Tessellwright.ini"))));
        // The count is 2 again, now for two real addresses. The whole file is printed if the check
        // fails.
        QVERIFY2(text.contains(QStringLiteral("Total_USB_Port_Num=2")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("2_USB_PortAddress=1-1.2")));
        QVERIFY(text.contains(QStringLiteral("3_USB_PortAddress=1-1.3"))); // earlier keys stay
        QVERIFY(text.contains(QStringLiteral("DownloadProgress_ColumnWith=400")));
        QDir::setCurrent(oldCwd);
    }

    void repeatedInitialUpdateKeepsRowsAndColumns()
    {
        ViewFixture f({{{kBootRom, kCount}, QStringLiteral("1")}, {{kBootRom, portKey(1)}, QStringLiteral("A")}});
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("B"));
        // A second call must add no further columns and must not build the rows afresh. B came
        // from a report and not from the stored list, so rows made again from that list would
        // number one instead of two.
        f.view->OnInitialUpdate();
        QCOMPARE(f.view->columnCount(), 6);
        QCOMPARE(f.view->rowCount(), 2);
    }

    // At the default width the Status column ran past the list's edge, where its texts were cut
    // without an ellipsis. Narrower than the columns, the list keeps every column in sight, ends
    // a long text in "…" within its cell with the whole text as tooltip, and keeps the operator's
    // widths for a wider window and for the settings file.
    void narrowListKeepsEveryColumnInSight()
    {
        ViewFixture f;
        f.frame->resize(1200, 400);
        f.frame->show();
        // Column widths follow the real size of the viewport, which is settled only once the
        // window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
        const QString message = QStringLiteral("Downloading boot loader image SYS0 of the package, part 3 of 12");
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1.1"), message);
        QList<int> preferred;
        for (int column = 0; column < CTessellwrightView::ColumnCount; ++column)
            preferred << f.view->columnWidth(column);
        // The widths add up to 1060, which fits the window of 1200, so they are shown here without
        // being squeezed.
        QCOMPARE(preferred, (QList<int>{70, 70, 140, 400, 80, 300}));

        // Close to the narrowest size the list allows, so the columns have to shrink. The resize
        // takes effect through the event loop, which is why the next checks wait.
        f.frame->resize(f.view->minimumSizeHint().width() + 60, 400);
        QTRY_VERIFY(f.view->viewport()->width() < 1000);
        const auto lastEdge = [&] {
            return f.view->columnViewportPosition(CTessellwrightView::ColStatus) +
                   f.view->columnWidth(CTessellwrightView::ColStatus);
        };
        QTRY_VERIFY(lastEdge() <= f.view->viewport()->width());
        // The columns should also fill the viewport and not just fit in it. One pixel per column,
        // six in all, is allowed for rounding.
        QVERIFY(lastEdge() >= f.view->viewport()->width() - CTessellwrightView::ColumnCount);
        for (int column = 0; column < CTessellwrightView::ColumnCount; ++column)
            QVERIFY2(f.view->columnWidth(column) >= f.view->ColumnFloor(column), qPrintable(QString::number(column)));
        const QModelIndex status = f.view->model()->index(0, CTessellwrightView::ColStatus);
        const QString shown = QStringLiteral("proc message:") + message;
        // Makes sure the text really is too long for its cell; if it fitted, the checks on the
        // ellipsis and the tooltip would show little.
        QVERIFY(f.view->fontMetrics().horizontalAdvance(shown) > f.view->columnWidth(CTessellwrightView::ColStatus));
        QCOMPARE(f.view->textElideMode(), Qt::ElideRight);
        QCOMPARE(status.data(Qt::ToolTipRole).toString(), shown);
        QCOMPARE(f.view->model()->index(0, CTessellwrightView::ColAddress).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("1-1.1"));
        // The list can go no narrower than every heading whole.
        int floors = 0;
        for (int column = 0; column < CTessellwrightView::ColumnCount; ++column)
            floors += f.view->ColumnFloor(column);
        QVERIFY(f.view->minimumSizeHint().width() > floors);

        f.frame->resize(1200, 400);
        // Widening brings back the full 400, so the preferred width is remembered apart from the
        // squeezed one instead of being worked out from it.
        QTRY_COMPARE(f.view->columnWidth(CTessellwrightView::ColProgress), 400);
        // The list is made narrow again on purpose before it is destroyed. Saving the width on
        // screen would store less than 400 and shrink the column a little more with every run.
        f.frame->resize(f.view->minimumSizeHint().width() + 60, 400);
        QTRY_VERIFY(f.view->columnWidth(CTessellwrightView::ColProgress) < 400);
        f.view->OnDestroy();
        QCOMPARE(
            f.settings.value({QStringLiteral("ColumnWith_Settings"), QStringLiteral("DownloadProgress_ColumnWith")}),
            QStringLiteral("400"));
    }

    void barsStayOnTheirCells()
    {
        ViewFixture f;
        f.frame->resize(1200, 800);
        f.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
        // Sixty rows of 36 pixels need 2160, far more than the window's 800, so part of the rows,
        // and their bars, are out of sight.
        for (int i = 0; i < 60; ++i)
            f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("USB/%1").arg(i));
        // Compares each bar in sight with the cell it belongs to. The bars are widgets laid over
        // the list, so they do not move with the cells by themselves.
        auto check = [&] {
            QCoreApplication::processEvents();
            int shown = 0;
            for (int row = 0; row < f.view->rowCount(); ++row) {
                CListProgress* bar = f.view->GetBar(row + 1);
                const QRect cell = f.view->visualRect(f.view->model()->index(row, CTessellwrightView::ColProgress));
                const bool inSight = cell.intersects(f.view->viewport()->rect());
                if (inSight) {
                    ++shown;
                    QVERIFY2(bar->isVisible(), qPrintable(QString::number(row)));
                    // The bar sits one pixel inside the cell at the left, top and right.
                    QCOMPARE(bar->geometry().left(), cell.left() + 1);
                    QCOMPARE(bar->geometry().top(), cell.top() + 1);
                    // QRect::right() is the last pixel inside, left plus width minus 1, and the
                    // margin takes off one more. With the cell at 280 and a width of 400, the
                    // column ends at 679 and the bar at 678.
                    QCOMPARE(bar->geometry().right(), cell.left() + f.view->columnWidth(3) - 2);
                }
            }
            // Guards against passing for nothing: with no row in sight, the loop would compare no
            // bar at all.
            QVERIFY(shown > 3);
        };
        check();
        // Widening Address pushes the Progress column to the right, and narrowing Progress changes
        // its size, so the bars have to follow in both place and width.
        f.view->setColumnWidth(CTessellwrightView::ColAddress, 260);
        f.view->setColumnWidth(CTessellwrightView::ColProgress, 250);
        QTRY_COMPARE(f.view->GetBar(1)->x(), f.view->columnViewportPosition(3) + 1);
        check();
        f.view->verticalScrollBar()->setValue(f.view->verticalScrollBar()->maximum());
        check();
        // The first row is now scrolled away. Its bar has to be hidden, or it would lie over cells
        // that belong to other rows.
        QVERIFY(!f.view->GetBar(1)->isVisible());
        // Back near the top, rows return whose bars were hidden, and these have to be visible and
        // in place again.
        f.view->verticalScrollBar()->setValue(3);
        check();
    }
};

// The macro supplies main with the application object that widgets need. The moc include after it
// is required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
