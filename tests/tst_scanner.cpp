// The barcode scanner in the main window: bursts told from typing wherever the focus is, the
// strip above the device list with its refusals and its limit, and serials reaching the records
// of downloads that our engine plays with several devices connecting at once.

#include "app/CMainFrame.h"
#include "logging/CLog.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "monitor/ScanReader.h"
#include "monitor/ScanStrip.h"
#include "records/RecordTestSupport.h"
#include "records/SerialQueue.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

// The keys a keyboard-wedge scanner sends for a character, as a keyboard would: Shift pressed
// before a capital, Ctrl and the key of the letter for a control character (a group separator).
void pressCharacter(QWidget* widget, QChar c)
{
    if (c.unicode() < 0x20) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(Qt::Key_At + c.unicode()), QString(c), Qt::ControlModifier);
        return;
    }
    const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(key), QString(c),
                        c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
}

// A station window whose [Unit_Setting] says how it scans, shown, with a clock of the test's own
// for the reader: keys come as fast or as slow as a row says, without waiting. A spare line edit
// in the window stands for any field an operator types into.
class ScanWindow {
public:
    explicit ScanWindow(const QByteArray& unitSettings)
    {
        folder.linkEngine();
        writeFile(folder.filePath(QStringLiteral("Tessellwright.ini")),
                  "[Package_Setting]\nPackage_File=/srv/packages/Product-2.4.zip\n[Unit_Setting]\n" + unitSettings);
        frame = std::make_unique<CMainFrame>();
        frame->Create();
        frame->InitialUpdateAllViews();
        auto* panel = frame->findChild<QWidget*>(QStringLiteral("devicePanelWidget"));
        field = new QLineEdit(panel);
        field->setObjectName(QStringLiteral("spareLineEdit"));
        panel->layout()->addWidget(field);
        frame->resize(1280, 800);
        frame->show();
        strip = frame->GetScanStrip();
        reader = frame->GetScanReader();
        reader->setClock([this] { return nowMs; });
    }
    ~ScanWindow()
    {
        frame.reset();
        CLog::ResetForTesting();
    }

    // Each character stepMs after the last, then Enter (or a line feed) enterMs after the last
    // (none when < 0).
    void type(QWidget* widget, const QString& text, int stepMs, int enterMs = -1, bool lineFeed = false)
    {
        for (const QChar c : text) {
            nowMs += stepMs;
            pressCharacter(widget, c);
        }
        if (enterMs < 0)
            return;
        nowMs += enterMs;
        if (lineFeed)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(0x0a), QStringLiteral("\n"), Qt::NoModifier);
        else
            QTest::keyClick(widget, Qt::Key_Return);
    }
    // As a scanner: every key 3 ms after the last.
    void scan(QWidget* widget, const QString& text) { type(widget, text, 3, 3); }

    SerialQueue& serials() { return frame->GetStation().serials(); }

    TestAppFolder folder;
    RecordingMessageService messages;
    std::unique_ptr<CMainFrame> frame;
    ScanStrip* strip = nullptr;
    ScanReader* reader = nullptr;
    QLineEdit* field = nullptr;
    qint64 nowMs = 100000;
};

// The working folder, where the program keeps its statistics, for one test.
struct CurrentFolder {
    explicit CurrentFolder(const QString& path) : ok(QDir::setCurrent(path)) {}
    ~CurrentFolder() { QDir::setCurrent(old); }
    const QString old = QDir::currentPath();
    bool ok;
};

// Three devices that connect at the same moment, take the boot loader and pass, in our engine's
// scenario form.
const char kThreeAtOnce[] = R"(# delay ms | stage | state | value | startTime offset s | address | message
0  | 1 | 4 | 0   | -9 | 1-1.1 | BootROM connected
0  | 1 | 4 | 0   | -9 | 1-1.2 | BootROM connected
0  | 1 | 4 | 0   | -9 | 1-1.3 | BootROM connected
20 | 2 | 4 | 0   | -9 | 3-1.1 | BootLoader connected
0  | 2 | 4 | 0   | -9 | 3-1.2 | BootLoader connected
0  | 2 | 4 | 0   | -9 | 3-1.3 | BootLoader connected
20 | 2 | 8 | 100 | -9 | 3-1.1 | Download passed
0  | 2 | 8 | 100 | -9 | 3-1.2 | Download passed
0  | 2 | 8 | 100 | -9 | 3-1.3 | Download passed
20 | 2 | 9 | 0   | -9 | 3-1.1 | USB device removed
0  | 2 | 9 | 0   | -9 | 3-1.2 | USB device removed
0  | 2 | 9 | 0   | -9 | 3-1.3 | USB device removed
)";

} // namespace

class TestScanner : public QObject {
    Q_OBJECT
private slots:
    // Keys into an ordinary field, at a person's pace or a scanner's: a scan is taken away from
    // the field whole, typing reaches it whole and in order, Enter included.
    void burstsAreScansAndTypingReachesTheField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stepMs");
        // Where a 400 ms pause comes before a character; -1 for none.
        QTest::addColumn<int>("pauseBefore");
        QTest::addColumn<int>("enterMs");
        QTest::addColumn<QString>("scanned");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("entersInField");
        QTest::addColumn<bool>("lineFeed");

        QTest::newRow("scanner") << "SN-000123" << 4 << -1 << 4 << "SN-000123"
                                 << "" << 0 << false;
        QTest::newRow("every key just within the gap") << "SN-000123" << 50 << -1 << 50 << "SN-000123"
                                                       << "" << 0 << false;
        QTest::newRow("keys just past the gap") << "SN-000123" << 51 << -1 << 51 << ""
                                                << "SN-000123" << 1 << false;
        QTest::newRow("slow typist") << "SN-000123" << 180 << -1 << 200 << ""
                                     << "SN-000123" << 1 << false;
        QTest::newRow("fast keys, Enter past the gap") << "SN-000123" << 10 << -1 << 300 << ""
                                                       << "SN-000123" << 1 << false;
        QTest::newRow("three fast keys are typing") << "A12" << 4 << -1 << 4 << ""
                                                    << "A12" << 1 << false;
        QTest::newRow("four fast keys are a scan") << "A123" << 4 << -1 << 4 << "A123"
                                                   << "" << 0 << false;
        QTest::newRow("typed, then a scan") << "abSN-77" << 4 << 2 << 4 << "SN-77"
                                            << "ab" << 0 << false;
        QTest::newRow("spaces within a scan") << "LOT 42 A" << 4 << -1 << 4 << "LOT 42 A"
                                              << "" << 0 << false;
        QTest::newRow("scanner ending in a line feed") << "SN-000123" << 4 << -1 << 4 << "SN-000123"
                                                       << "" << 0 << true;
    }
    void burstsAreScansAndTypingReachesTheField()
    {
        QFETCH(QString, text);
        QFETCH(int, stepMs);
        QFETCH(int, pauseBefore);
        QFETCH(int, enterMs);
        QFETCH(QString, scanned);
        QFETCH(QString, typed);
        QFETCH(int, entersInField);
        QFETCH(bool, lineFeed);

        ScanWindow w("Scan_Mode=1\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        w.field->setFocus();
        QSignalSpy scans(w.reader, &ScanReader::scanned);
        QSignalSpy enters(w.field, &QLineEdit::returnPressed);
        const qsizetype split = pauseBefore < 0 ? text.size() : pauseBefore;
        w.type(w.field, text.left(split), stepMs);
        if (pauseBefore >= 0)
            w.nowMs += 400;
        w.type(w.field, text.mid(split), stepMs, enterMs, lineFeed);

        QCOMPARE(scans.size(), scanned.isEmpty() ? 0 : 1);
        if (!scanned.isEmpty())
            QCOMPARE(scans.at(0).at(0).toString(), scanned);
        QCOMPARE(w.field->text(), typed);
        QCOMPARE(enters.size(), entersInField);
        QCOMPARE(w.serials().queued(), scanned.isEmpty() ? QStringList() : QStringList{scanned});
        QCOMPARE(w.reader->heldCount(), 0);
    }

    // Keys with no Enter after them are held no longer than the gap: the field gets them by
    // itself, with no further key.
    void heldKeysReachTheFieldWhenTheGapPasses()
    {
        ScanWindow w("Scan_Mode=1\nScan_Gap_Ms=40\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        w.field->setFocus();
        w.type(w.field, QStringLiteral("Lot 7"), 5);
        QCOMPARE(w.field->text(), QString());
        QCOMPARE(w.reader->heldCount(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(w.field->text(), QStringLiteral("Lot 7"), 2000);
        QVERIFY(w.serials().queued().isEmpty());
    }

    // The package path field has the focus, as after Browse: the scan goes to the strip and the
    // field keeps the package's path.
    void scanInThePackagePathFieldGoesToTheStrip()
    {
        ScanWindow w("Scan_Mode=1\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        auto* path = w.frame->findChild<QPlainTextEdit*>(QStringLiteral("packagePathEdit"));
        QVERIFY(path != nullptr);
        const QString before = path->toPlainText();
        QCOMPARE(before, QStringLiteral("/srv/packages/Product-2.4.zip"));
        path->setFocus();
        // At the test's real pace: the reader's own clock.
        w.reader->setClock({});
        QTest::keyClicks(path, QStringLiteral("SN-000042"));
        QTest::keyClick(path, Qt::Key_Return);
        QCOMPARE(w.serials().queued(), QStringList{QStringLiteral("SN-000042")});
        QCOMPARE(w.strip->waitingText(), QStringLiteral("1 waiting: SN-000042"));
        QCOMPARE(w.strip->messageText(), QStringLiteral("Serial SN-000042 waits for its unit."));
        QCOMPARE(path->toPlainText(), before);
        QVERIFY(path->hasFocus());
    }

    // With scanning off the window is as it always was: no strip, no key held back.
    void scanningOffHoldsNoKey()
    {
        ScanWindow w("Scan_Mode=0\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        QVERIFY(!w.strip->isVisible());
        w.field->setFocus();
        QSignalSpy enters(w.field, &QLineEdit::returnPressed);
        for (const QChar c : QStringLiteral("SN-1")) {
            w.nowMs += 3;
            pressCharacter(w.field, c);
            QCOMPARE(w.reader->heldCount(), 0);
        }
        QTest::keyClick(w.field, Qt::Key_Return);
        QCOMPARE(w.field->text(), QStringLiteral("SN-1"));
        QCOMPARE(enters.size(), 1);
        QVERIFY(w.serials().queued().isEmpty());
    }

    // Scan slot, then unit: a label chooses the slot, the next serial goes to it; the strip
    // shows the slots in order and the slot still waiting for its serial.
    void slotLabelThenSerial()
    {
        ScanWindow w("Scan_Mode=2\nSlot_Label_Prefix=BAY-\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        QWidget* list = w.frame->GetDeviceView();
        list->setFocus();
        w.scan(list, QStringLiteral("BAY-12"));
        QCOMPARE(w.strip->messageText(), QStringLiteral("Slot 12: scan the unit's serial."));
        w.scan(list, QStringLiteral("SN-0012"));
        QCOMPARE(w.strip->messageText(), QStringLiteral("Serial SN-0012 goes to the next unit in slot 12."));
        w.scan(list, QStringLiteral("bay-3"));
        w.scan(list, QStringLiteral("SN-0003"));
        w.scan(list, QStringLiteral("BAY-7"));
        QCOMPARE(w.strip->waitingText(), QStringLiteral("Slot 3: SN-0003, Slot 12: SN-0012, Slot 7: …"));
        QCOMPARE(w.serials().chosenSlot(), 7);
        QVERIFY(w.serials().queued().isEmpty());
        QCOMPARE(w.serials().takeFor(12), QStringLiteral("SN-0012"));
        QCOMPARE(w.serials().takeFor(5), QString());
    }

    // A scan that cannot be taken sounds, says why in the strip and binds nothing: the serials
    // already waiting stay, and none of its characters lands in the focused field.
    void refusedScansBindNothing_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("waitingBefore");
        QTest::addColumn<QString>("badScan");
        QTest::addColumn<QString>("message");

        const QByteArray plug = "Scan_Mode=1\nSerial_Pattern=SN-[0-9]{6}\n";
        QTest::newRow("not the pattern") << plug << 2 << "SN-12345X"
                                         << "Not a serial of this product: SN-12345X. Nothing was bound.";
        QTest::newRow("control character")
            << plug << 2 << QStringLiteral("SN-000") + QChar(0x1d) + QStringLiteral("777")
            << "The scan holds characters no serial has. Nothing was bound; scan again or type the serial.";
        QTest::newRow("10,000 characters") << plug << 2 << QString(10000, QLatin1Char('7'))
                                           << "The scan has 10000 characters; a serial has at most 64. Nothing was "
                                              "bound.";
        QTest::newRow("65 characters") << plug << 2 << QString(65, QLatin1Char('7'))
                                       << "The scan has 65 characters; a serial has at most 64. Nothing was bound.";
        QTest::newRow("65th serial") << plug << 64 << "SN-999999"
                                     << "64 serials wait already: plug in their units before scanning more.";
        QTest::newRow("same serial twice") << plug << 2 << "SN-000001"
                                           << "Serial SN-000001 waits already.";
        const QByteArray slot = "Scan_Mode=2\n";
        QTest::newRow("serial before a slot label")
            << slot << 0 << "SN-000001"
            << "Scan the slot's label (SLOT-…) before the unit's serial. Nothing was bound.";
        QTest::newRow("slot beyond the fixture") << slot << 0 << "SLOT-257"
                                                 << "SLOT-257 names no slot (1 to 256). Nothing was bound.";
    }
    void refusedScansBindNothing()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, waitingBefore);
        QFETCH(QString, badScan);
        QFETCH(QString, message);

        ScanWindow w(settings);
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        QStringList waiting;
        for (int i = 1; i <= waitingBefore; ++i) {
            waiting.append(QStringLiteral("SN-%1").arg(i, 6, 10, QLatin1Char('0')));
            QVERIFY(w.strip->submit(waiting.last()));
        }
        w.field->setText(QStringLiteral("kept"));
        w.field->setFocus();
        QSignalSpy refusals(w.strip, &ScanStrip::refused);

        w.scan(w.field, badScan);

        QCOMPARE(refusals.size(), 1);
        QCOMPARE(w.strip->messageText(), message);
        QCOMPARE(w.serials().queued(), waiting);
        QVERIFY(w.serials().bound().isEmpty());
        QCOMPARE(w.field->text(), QStringLiteral("kept"));
        // The answer never widens the window: it ends in "…" when it does not fit.
        QVERIFY(w.strip->width() <= w.frame->width());
    }

    void limitIsSixtyFourSerials()
    {
        ScanWindow w("Scan_Mode=1\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        for (int i = 1; i < SerialQueue::kMaxWaiting; ++i)
            QVERIFY(w.strip->submit(QStringLiteral("U%1").arg(i)));
        w.field->setFocus();
        w.scan(w.field, QStringLiteral("U0064"));
        QCOMPARE(w.serials().queued().size(), SerialQueue::kMaxWaiting);
        QCOMPARE(w.serials().queued().last(), QStringLiteral("U0064"));
        QVERIFY(w.strip->waitingText().startsWith(QStringLiteral("64 waiting: U1, U2, ")));
        w.scan(w.field, QStringLiteral("U0065"));
        QCOMPARE(w.serials().queued().size(), SerialQueue::kMaxWaiting);
        // 64 serials in the strip leave the device list its whole width.
        QVERIFY2(w.strip->minimumSizeHint().width() <= w.frame->GetDeviceView()->minimumSizeHint().width(),
                 qPrintable(QString::number(w.strip->minimumSizeHint().width())));
        QVERIFY(w.strip->height() < 3 * w.strip->fontMetrics().height());
    }

    // Esc clears the strip: from anywhere in the window while serials wait, and in the strip
    // itself, in both modes.
    void escapeClearsTheStrip_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("scans");
        QTest::addColumn<QString>("focus");
        QTest::newRow("waiting, focus on the device list")
            << QByteArray("Scan_Mode=1\n") << QStringList{"SN-1001", "SN-1002"} << "deviceListView";
        QTest::newRow("waiting, focus in the strip")
            << QByteArray("Scan_Mode=1\n") << QStringList{"SN-1001", "SN-1002"} << "scanEntryLineEdit";
        QTest::newRow("slot chosen, focus on the package path")
            << QByteArray("Scan_Mode=2\n") << QStringList{"SLOT-4", "SN-1004", "SLOT-9"} << "packagePathEdit";
    }
    void escapeClearsTheStrip()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, scans);
        QFETCH(QString, focus);
        ScanWindow w(settings);
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        auto* target = w.frame->findChild<QWidget*>(focus);
        QVERIFY(target != nullptr);
        target->setFocus();
        for (const QString& scan : scans)
            w.scan(target, scan);
        QVERIFY(w.serials().waitingCount() > 0 || w.serials().chosenSlot() != 0);
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(w.serials().waitingCount(), 0);
        QCOMPARE(w.serials().chosenSlot(), 0);
        QCOMPARE(w.strip->waitingText(), QStringLiteral("No serial waits."));
        QCOMPARE(w.strip->messageText(), QString());
    }

    // A damaged label: the serial typed at a person's pace into the strip's field, Enter or Add.
    void typedSerialForADamagedLabel()
    {
        ScanWindow w("Scan_Mode=1\nSerial_Pattern=SN-[0-9]{6}\n");
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        auto* entry = w.strip->findChild<QLineEdit*>(QStringLiteral("scanEntryLineEdit"));
        auto* add = w.strip->findChild<QAbstractButton*>(QStringLiteral("scanAddButton"));
        entry->setFocus();
        w.type(entry, QStringLiteral("SN-000314"), 150, 150);
        QCOMPARE(w.serials().queued(), QStringList{QStringLiteral("SN-000314")});
        QCOMPARE(entry->text(), QString());

        // A typing slip is refused and stays in the field to be mended.
        QSignalSpy refusals(w.strip, &ScanStrip::refused);
        w.type(entry, QStringLiteral("SN-00315"), 150);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(entry->text(), QStringLiteral("SN-00315"));
        QCOMPARE(w.serials().queued().size(), 1);
        entry->setText(QStringLiteral("SN-000315"));
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(w.serials().queued(), (QStringList{QStringLiteral("SN-000314"), QStringLiteral("SN-000315")}));
    }

    // Several devices connect at the same moment on our engine: in scan-then-plug each download
    // takes the next serial in the order they began, in scan-slot-then-unit each slot its own,
    // and the records keep which serial went with which device.
    void serialsReachTheRecordsOfDevicesConnectingAtOnce_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("scans");
        QTest::addColumn<int>("waitingBefore");
        QTest::addColumn<QStringList>("serialBySlot");
        QTest::addColumn<QString>("waitingAfter");
        QTest::newRow("scan, then plug") << QByteArray("Scan_Mode=1\n")
                                         << QStringList{"SN-A100", "SN-B200", "SN-C300", "SN-D400"} << 4
                                         << QStringList{"SN-A100", "SN-B200", "SN-C300"} << "1 waiting: SN-D400";
        QTest::newRow("scan slot, then unit")
            << QByteArray("Scan_Mode=2\n") << QStringList{"SLOT-3", "SN-C300", "SLOT-1", "SN-A100", "SLOT-9", "SN-I900"}
            << 3 << QStringList{"SN-A100", "", "SN-C300"} << "Slot 9: SN-I900";
    }
    void serialsReachTheRecordsOfDevicesConnectingAtOnce()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, scans);
        QFETCH(int, waitingBefore);
        QFETCH(QStringList, serialBySlot);
        QFETCH(QString, waitingAfter);

        QTemporaryDir work;
        const CurrentFolder entered(work.path());
        QVERIFY(entered.ok);
        writeFile(work.filePath(QStringLiteral("scenario.txt")), kThreeAtOnce);
        writeFile(work.filePath(QStringLiteral("Ferrowind.ini")), "[Ferrowind]\nScenario=scenario.txt\n");
        const ScopedEnv config("FERROWIND_CONFIG", QFile::encodeName(work.filePath(QStringLiteral("Ferrowind.ini"))));

        ScanWindow w(settings);
        w.folder.linkSevenZip();
        QVERIFY(QTest::qWaitForWindowExposed(w.frame.get()));
        w.reader->setClock({});
        QWidget* list = w.frame->GetDeviceView();
        list->setFocus();
        for (const QString& scan : scans) {
            QTest::keyClicks(list, scan);
            QTest::keyClick(list, Qt::Key_Return);
        }
        QCOMPARE(w.serials().waitingCount(), waitingBefore);

        RecordingFileDialogService dialogs;
        dialogs.answers.enqueue(QDir::cleanPath(QStringLiteral(TW_BIN_DIR "/../samples/GoodBlfPackage.zip")));
        QTest::mouseClick(w.frame->findChild<QAbstractButton*>(QStringLiteral("browseButton")), Qt::LeftButton);
        QTest::keyClick(w.frame.get(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!w.frame->GetPackageForm()->IsStarting(), 60000);
        QVERIFY(w.frame->GetPackageForm()->Run().engineStarted());

        QTableWidget* table = w.frame->GetDeviceView();
        const auto removed = [table] {
            int count = 0;
            for (int row = 0; row < table->rowCount(); ++row) {
                const QTableWidgetItem* item = table->item(row, 5);
                count += item != nullptr && item->text() == QStringLiteral("proc message:USB device removed");
            }
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(removed(), 3, 20000);
        QCOMPARE(w.strip->waitingText(), waitingAfter);
        QTest::keyClick(w.frame.get(), Qt::Key_F5);
        QTRY_VERIFY(!w.frame->GetPackageForm()->Run().running());
        QVERIFY(w.frame->close());
        QVERIFY(w.messages.texts().isEmpty());
        // The records are written once the window has gone.
        w.frame.reset();

        const QList<QVariantMap> units =
            readRows(w.folder.filePath(QStringLiteral("Tessellwright.db")),
                     QStringLiteral("SELECT device_number, unit_serial, result FROM units ORDER BY device_number"));
        QCOMPARE(units.size(), 3);
        for (int slot = 1; slot <= 3; ++slot) {
            const QVariantMap& unit = units.at(slot - 1);
            QCOMPARE(unit.value(QStringLiteral("device_number")).toInt(), slot);
            QCOMPARE(unit.value(QStringLiteral("unit_serial")).toString(), serialBySlot.at(slot - 1));
            QCOMPARE(unit.value(QStringLiteral("result")).toString(), QStringLiteral("passed"));
        }
    }
};

QTEST_MAIN(TestScanner)
#include "tst_scanner.moc"
