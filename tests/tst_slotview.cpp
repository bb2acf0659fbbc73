// The station view's tiles, Teach Slots in the window, and keys the station policy locks.

#include "tst_devicelist_fixture.h"

#include "app/CMainFrame.h"
#include "app/Looks.h"
#include "core/ProfileFile.h"
#include "core/StationPolicy.h"
#include "logging/CLog.h"
#include "monitor/SlotTileView.h"
#include "monitor/TeachSlotsDialog.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace {

// A tile view over a device list's board, in a window of its own.
class TileFixture : public ViewFixture {
public:
    // Base first: ViewFixture takes the stored settings, and the board, list and frame used below
    // come from it. Settings that matter to a test therefore go in here, before the tiles exist.
    explicit TileFixture(const MemorySettings::Values& stored = {}) : ViewFixture(stored)
    {
        // The tiles are given the list's own board, so a single post() is seen by both views.
        // Adding them to the frame's layout makes the frame their parent, which deletes them; the
        // pointer here does not own them.
        tiles = new SlotTileView(view->Board(), frame.get());
        frame->layout()->addWidget(tiles);
        // A counter stands in for the sound, so a test can tell one sound from two. The lambda
        // holds this, so the fixture has to stay where it was built.
        tiles->setSound([this] { ++sounds; });
    }
    // Returns a copy of the tile as it is now; a test that posts again has to ask again.
    SlotTile tile(int index = 0) const { return tiles->tile(index); }

    SlotTileView* tiles = nullptr;
    int sounds = 0;
};

// The ini text for a station with count slots, boot ROM n at 1-n and its boot loader at 3-n. For 2
// it gives Total_USB_Port_Num=2 in both sections, with 1-1 and 1-2 in the first and 3-1 and 3-2 in
// the second.
QString portLists(int count)
{
    QString text;
    for (const char* section : {"BootRom_USB_Settings", "BootLoader_USB_Settings"}) {
        text += QStringLiteral("[%1]\nTotal_USB_Port_Num=%2\n").arg(QLatin1String(section)).arg(count);
        // The fifth letter tells the sections apart: 'R' in BootRom gives bus 1, 'L' in BootLoader
        // gives bus 3. A section renamed or added has to keep to that.
        for (int n = 1; n <= count; ++n)
            text += QStringLiteral("%1_USB_PortAddress=%2-%1\n").arg(QString::number(n), section[4] == 'R' ? "1" : "3");
    }
    return text;
}

} // namespace

// Two kinds of test: those on a TileFixture post engine states straight to a board, those on a
// CMainFrame start from files in a folder of their own and go through the menu actions. The _data
// functions supply rows for the test of the same name.
class TestSlotView : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test and each data row, failed ones too. What a frame stored
    // under the program's organization and application names would otherwise greet the next frame,
    // the chosen view for one.
    void cleanup()
    {
        CLog::ResetForTesting();
        QSettings(CMainFrame::ProfileOrganization(), CMainFrame::ProfileApplication()).clear();
    }

    // Each state shows a word (or percent), an icon and a colour of its own.
    void tileShowsTheRowsState_data()
    {
        // The steps are words separated by single spaces, played from left to right by the loop in
        // the test; a word it does not know does nothing.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("plugged, nothing yet") << "connect" << int(SlotTile::State::Idle) << "idle";
        QTest::newRow("running") << "connect progress" << int(SlotTile::State::Running) << "57%";
        QTest::newRow("passed") << "connect progress pass" << int(SlotTile::State::Passed) << "passed";
        QTest::newRow("failed") << "connect progress fail" << int(SlotTile::State::Failed) << "failed";
        QTest::newRow("stalled") << "connect progress stall" << int(SlotTile::State::Stalled) << "stalled";
        QTest::newRow("interrupted") << "connect progress stop" << int(SlotTile::State::Interrupted) << "interrupted";
    }

    void tileShowsTheRowsState()
    {
        QFETCH(QString, steps);
        QFETCH(int, state);
        QFETCH(QString, text);
        TileFixture f(
            {{{QStringLiteral("Slot_Setting"), QStringLiteral("1_Label")}, QStringLiteral("A1")},
             {{QStringLiteral("DeviceMonitor_Settings"), QStringLiteral("Stall_Seconds")}, QStringLiteral("5")}});
        // Stalls are measured on this clock, in milliseconds, which moves only when the test moves
        // it; the row needs no real waiting.
        qint64 steady = 0;
        f.view->SetMonotonicClock([&steady] { return steady; });
        f.view->Board().readStallSeconds();
        for (const QString& step : steps.split(QLatin1Char(' '))) {
            // The last argument of post() is the start time, and the elapsed time follows from it:
            // 42 s back for progress shows 00:00:42, 83 s back for a pass shows 00:01:23.
            if (step == QLatin1String("connect"))
                f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1"));
            else if (step == QLatin1String("progress"))
                f.post(StageBootRom, StateDownloadingData, QStringLiteral("1-1"), QString(), 57, f.now - 42);
            else if (step == QLatin1String("pass"))
                f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("1-1"), QString(), 0, f.now - 83);
            else if (step == QLatin1String("fail"))
                f.post(StageBootRom, StateAbortProcess, QStringLiteral("1-1"), QStringLiteral("no"), 0, f.now - 9);
            else if (step == QLatin1String("stall")) {
                // One check at 0 ms and one at 6000 ms with no progress between them: 6 s is past
                // the Stall_Seconds of 5 set above.
                f.view->CheckStalls();
                steady += 6000;
                f.view->CheckStalls();
            } else if (step == QLatin1String("stop"))
                f.view->Board().engineStopped();
        }
        const SlotTile shown = f.tile();
        QCOMPARE(shown.name, QStringLiteral("A1"));
        QCOMPARE(int(shown.state), state);
        QCOMPARE(shown.stateText, text);
        if (shown.state == SlotTile::State::Passed)
            QCOMPARE(shown.elapsed, QStringLiteral("00:01:23"));
        if (shown.state == SlotTile::State::Running)
            QCOMPARE(shown.elapsed, QStringLiteral("00:00:42"));
        // The icon is painted: a tile's picture differs from the same tile in another state.
        SlotTileView alone(f.view->Board());
        alone.resize(400, 150);
        const QImage picture = alone.grab().toImage();
        const QRect box = alone.tileGeometry(0).rect;
        QVERIFY(!box.isEmpty());
        // The point lies in the middle of the tile, 3 pixels above its bottom edge, where the bare
        // ground is expected; closer to the centre, text could be hit instead.
        QCOMPARE(picture.pixelColor(box.center().x(), box.bottom() - 3),
                 SlotTileView::coloursFor(shown.state, alone.palette()).ground);
    }

    // Text on every tile reads at 4.5:1 or better in each of the nine looks.
    void tilesReadInEveryLook_data()
    {
        QTest::addColumn<int>("look");
        // Both ends are included, so a look added within kFirstLook to kLastLook gets its row by
        // itself.
        for (int id = Looks::kFirstLook; id <= Looks::kLastLook; ++id)
            QTest::newRow(qPrintable(Looks::menuText(id))) << id;
    }

    void tilesReadInEveryLook()
    {
        QFETCH(int, look);
        TileFixture f;
        Looks::apply(look, f.frame.get());
        // Polishing is forced because the frame is never shown here, and the palette read below
        // has to be the one the look gives.
        f.frame->ensurePolished();
        // The states are listed by hand: a new one has to be added here to have its colours
        // checked.
        for (const SlotTile::State state :
             {SlotTile::State::Idle, SlotTile::State::Running, SlotTile::State::Passed, SlotTile::State::Failed,
              SlotTile::State::Stalled, SlotTile::State::Interrupted}) {
            const SlotTileView::Colours colours = SlotTileView::coloursFor(state, f.tiles->palette());
            // QColor::rgb() carries the alpha in its top byte, so opaque white is 0xFFFFFFFF; the
            // mask leaves 0xFFFFFF, the colour alone.
            const double ratio =
                SlotTile::contrastRatio(colours.ground.rgb() & 0xFFFFFF, colours.text.rgb() & 0xFFFFFF);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("state %1: %2").arg(int(state)).arg(ratio)));
        }
        Looks::apply(Looks::kDefaultLook, f.frame.get());
    }

    // A failed tile stays failed, sound and all, until the slot's next download begins.
    void failedTileLatchesUntilTheNextDownload()
    {
        TileFixture f({{{QStringLiteral("Slot_Setting"), QStringLiteral("NG_Sound")}, QStringLiteral("1")}});
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1"));
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("1-1"), QString(), 40);
        f.post(StageBootRom, StateAbortProcess, QStringLiteral("1-1"), QStringLiteral("no"));
        QCOMPARE(f.sounds, 1);
        // Neither unplugging nor the connection that follows clears the failure. It takes the
        // first progress, here 1 percent, to turn the tile to Running.
        f.post(StageBootRom, StateUsbRemove, QStringLiteral("1-1"));
        QCOMPARE(f.tile().state, SlotTile::State::Failed);
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1"));
        QCOMPARE(f.tile().state, SlotTile::State::Failed);
        f.post(StageBootRom, StateDownloadingData, QStringLiteral("1-1"), QString(), 1);
        QCOMPARE(f.tile().state, SlotTile::State::Running);
        f.post(StageBootRom, StatePassedSuccessfully, QStringLiteral("1-1"));
        // Still one: the reconnection did not repeat the sound, and a pass makes none.
        QCOMPARE(f.sounds, 1);
    }

    void noSoundUnlessAsked()
    {
        // No NG_Sound is stored here, so this checks the default: the same failure as above, in
        // silence.
        TileFixture f;
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1"));
        f.post(StageBootRom, StateAbortProcess, QStringLiteral("1-1"), QStringLiteral("no"));
        QCOMPARE(f.sounds, 0);
    }

    // The station view at 1920 x 1080 with 64 taught slots: names and verdicts at least 48 px,
    // switched by one press of View > "Slots", and remembered.
    void stationViewOfSixtyFourSlots()
    {
        TestAppFolder folder;
        folder.linkEngine();
        writeFile(folder.filePath(QStringLiteral("Tessellwright.ini")), portLists(64).toUtf8());
        RecordingMessageService messages;
        {
            // The first window lives in a scope of its own, so it is gone before the second is
            // made and the view can only have been remembered through storage.
            CMainFrame frame;
            QVERIFY(frame.Create());
            frame.InitialUpdateAllViews();
            frame.resize(1920, 1080);
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            QVERIFY(!frame.IsStationView());
            auto* slotsAction = frame.findChild<QAction*>(QStringLiteral("slotsViewAction"));
            QVERIFY(slotsAction != nullptr);
            slotsAction->trigger();
            QVERIFY(frame.IsStationView());
            SlotTileView* tiles = frame.GetSlotTileView();
            QTRY_VERIFY(tiles->isVisible());
            QCOMPARE(tiles->tileCount(), 64);
            // Large text alone would not do: each of the 64 tiles must also lie wholly within the
            // view, with nothing left to scroll to.
            for (int index = 0; index < 64; ++index) {
                const SlotTileView::Geometry geometry = tiles->tileGeometry(index);
                QVERIFY2(geometry.namePixels >= 48 && geometry.verdictPixels >= 48, qPrintable(QString::number(index)));
                QVERIFY(tiles->rect().contains(geometry.rect));
            }
            // Indexes count from 0 and slots from 1. With no label stored, the slot's number is
            // its name.
            QCOMPARE(tiles->tile(63).name, QStringLiteral("64"));
        }
        CLog::ResetForTesting();
        CMainFrame again;
        QVERIFY(again.Create());
        // Create() alone brings the station view back; the action is not triggered again and the
        // window is not even shown.
        QVERIFY(again.IsStationView());
        again.SetStationView(false);
        QVERIFY(!again.IsStationView());
        // The view was switched by a call, not through the menu, and the action's tick has to
        // follow all the same.
        QVERIFY(!again.findChild<QAction*>(QStringLiteral("slotsViewAction"))->isChecked());
    }

    // Teach Slots needs a run and a map that is not locked; the policy's lock holds whatever the
    // shared file says.
    void teachSlotsRefusals_data()
    {
        QTest::addColumn<QByteArray>("shared");
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QString>("message");
        QTest::newRow("no run") << QByteArray() << QByteArray()
                                << QStringLiteral("Slots are taught during a run.\nPlease press Start first!");
        // No run is started in this row either, yet the lock is what the message names: it is
        // checked before the run.
        QTest::newRow("locked by the policy, unlocked in the shared file")
            << QByteArray("[Slot_Setting]\nLocked=0\n") << QByteArray("[Slot_Setting]\nLocked=1\n")
            << QStringLiteral("The slot map is locked ([Slot_Setting] Locked=1), slots cannot be taught.\n"
                              "Please ask the engineer!");
    }

    void teachSlotsRefusals()
    {
        QFETCH(QByteArray, shared);
        QFETCH(QByteArray, policy);
        QFETCH(QString, message);
        TestAppFolder folder;
        folder.linkEngine();
        writeFile(folder.filePath(QStringLiteral("Tessellwright.ini")), shared);
        // An empty policy means no policy file at all, not an empty one. Both files are in place
        // before the frame is created.
        if (!policy.isEmpty())
            writeFile(folder.filePath(StationPolicy::fileName()), policy);
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.findChild<QAction*>(QStringLiteral("teachSlotsAction"))->trigger();
        // The whole list is compared, so a second message after the refusal would fail the test
        // too.
        QCOMPARE(messages.texts(), QStringList{message});
        QVERIFY(frame.GetTeachSlotsDialog() == nullptr);
    }

    // A locked map is the engineer's: File > "Forget Port Numbers..." leaves it, asking nothing.
    void lockedMapIsNotForgotten()
    {
        TestAppFolder folder;
        folder.linkEngine();
        const QByteArray shared = portLists(2).toUtf8();
        writeFile(folder.filePath(QStringLiteral("Tessellwright.ini")), shared);
        writeFile(folder.filePath(StationPolicy::fileName()), "[Slot_Setting]\nLocked=1\n");
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.InitialUpdateAllViews();
        frame.findChild<QAction*>(QStringLiteral("forgetPortNumbersAction"))->trigger();
        // Exactly one message, the refusal: a question put to the operator first would show up in
        // this list.
        QCOMPARE(messages.texts(),
                 QStringList{QStringLiteral("The slot map is locked ([Slot_Setting] Locked=1), the port numbers cannot "
                                            "be forgotten.\nPlease ask the engineer!")});
        // Asked directly, past the menu action, the session refuses as well, so the lock does not
        // rest on the window.
        QCOMPARE(frame.GetSession().forgetPortNumbers(), DownloadSession::Forget::Locked);
        // Only the beginning is compared: lines added after the shared text are accepted, a change
        // within it is not.
        QVERIFY(readAll(folder.filePath(QStringLiteral("Tessellwright.ini"))).startsWith(shared));
        QCOMPARE(frame.GetSession().board().rowCount(), 2);
    }

    // A pin the policy sets holds in the window though the shared file has none: Browse is
    // locked and says why, and the shared file is left as it was.
    void policyPinLocksBrowse()
    {
        TestAppFolder folder;
        folder.linkEngine();
        const QByteArray shared("[Package_Setting]\nLocked_Sha256=\n");
        writeFile(folder.filePath(QStringLiteral("Tessellwright.ini")), shared);
        // A SHA-256 is written as 64 hex digits, hence the length. Which package it would fit does
        // not matter, as only the Browse button is looked at.
        writeFile(folder.filePath(StationPolicy::fileName()),
                  "[Package_Setting]\nLocked_Sha256=" + QByteArray(64, 'a'));
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        frame.InitialUpdateAllViews();
        auto* browse = frame.findChild<QPushButton*>(QStringLiteral("browseButton"));
        QVERIFY(browse != nullptr);
        QVERIFY(!browse->isEnabled());
        QVERIFY(browse->toolTip().startsWith(QStringLiteral("Locked by the station policy")));
        QVERIFY(readAll(folder.filePath(QStringLiteral("Tessellwright.ini"))).startsWith(shared));
    }

    // The taught map is written on Finish and the list shows one row per taught slot.
    void teachDialogWritesThePortLists()
    {
        TileFixture f;
        auto* dialog = new TeachSlotsDialog(f.view->Board(), 2, f.frame.get());
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("teachMessageLabel"));
        QCOMPARE(message->text(), QStringLiteral("Plug one device into slot 1"));
        // Slot 1 is taught at ports 1-2 and 3-2 on purpose unlike its number, so the checks at the
        // end can tell a taught map from one that merely counts ports.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-2"));
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("3-2"));
        // Skip goes on to slot 3 although the dialog was opened for two; Redo then returns to slot
        // 2, which is taught below.
        dialog->findChild<QPushButton*>(QStringLiteral("teachSkipButton"))->click();
        QCOMPARE(dialog->Teacher().currentSlot(), 3);
        dialog->findChild<QPushButton*>(QStringLiteral("teachRedoButton"))->click();
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1"));
        QCOMPARE(message->text(), QStringLiteral("Slot 2: boot ROM at 1-1; waiting for its boot loader."));
        // Slot 2 has only its boot ROM so far. A second device in that moment makes it unclear
        // which one belongs to the slot, so the half-taught slot starts over and 1-1 has to be
        // connected again.
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-3"));
        QCOMPARE(message->text(), QStringLiteral("Refused: a second device appeared at 1-3 before slot 2 was "
                                                 "taught. Unplug both, then plug one device into slot 2 again."));
        f.post(StageBootRom, StateConnectionEstablishing, QStringLiteral("1-1"));
        f.post(StageBootLoader, StateConnectionEstablishing, QStringLiteral("3-1"));
        // The message appears once the boot loader of the last slot connects, before Finish is
        // pressed.
        QCOMPARE(message->text(), QStringLiteral("2 slots taught and written as the port lists."));
        dialog->findChild<QPushButton*>(QStringLiteral("teachFinishButton"))->click();
        QCOMPARE(f.settings.value({kBootRom, portKey(1)}), QStringLiteral("1-2"));
        QCOMPARE(f.settings.value({kBootLoader, portKey(2)}), QStringLiteral("3-1"));
        QCOMPARE(f.view->Board().rowCount(), 2);
        // The open board already numbers by the new map, with no restart: boot loader port 3-1 is
        // slot 2.
        QCOMPARE(f.view->Board().numbering().find(StageBootLoader, u"3-1"), 2);
        QCOMPARE(f.tiles->tileCount(), 2);
    }
};

// Creates the QApplication the widgets need and runs the private slots. The moc file is included
// below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TestSlotView)
#include "tst_slotview.moc"
