/*
 * Checks the menus, shortcuts and file commands of a frame that has been brought up as at program
 * start. Tests look up an action by its command number, trigger it or press its key, and then read
 * the result from the frame, its document and the recorded dialogs and messages. File dialogs draw
 * their answers from a queue that the test fills beforehand, and a request that finds the queue
 * empty counts as cancelled. The request counts add up over a whole test, so each number includes
 * the earlier steps.
 */
#include "app/CMainFrame.h"
#include "app/CTessellwrightDoc.h"
#include "logging/CLogWnd.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "support/TestSupport.h"
#include "workinfo/CUserGuidePane.h"
#include "workinfo/CWorkInfoView.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

namespace {

// One line per menu item: its path of texts and its command, submenus included.
void describeMenu(const QMenu* menu, const QString& path, QStringList& lines)
{
    // Goes depth first: an item's own line comes before the lines of its submenu, and the item's
    // path becomes the start of theirs.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QString itemPath = path + QStringLiteral(" > ") + action->text();
        // An item without a command number has no data and leaves nothing after the equals sign,
        // as in "&View > Yield = ".
        lines.append(itemPath + QStringLiteral(" = ") + action->data().toString());
        // The submenu of 59392 is listed but not entered;
        // paneMenuListsToolbarsAndPanesThenCustomize checks its items after sending aboutToShow.
        if (action->menu() != nullptr && action->data().toInt() != 59392)
            describeMenu(action->menu(), itemPath, lines);
    }
}

QAction* command(const CMainFrame& frame, int id)
{
    // Gives null if the frame has no action of that name.
    return frame.findChild<QAction*>(QStringLiteral("command%1Action").arg(id));
}

// A started frame, as the program has it after start-up.
struct StartedFrame {
    // Members are built from top to bottom and destroyed in reverse, so the frame goes first,
    // while the folder and both services still exist. Keep the frame last.
    TestAppFolder folder;
    RecordingMessageService messages;
    RecordingFileDialogService dialogs;
    CMainFrame frame;

    StartedFrame()
    {
        // The frame object has been constructed by now, but the engine only has to be in the
        // folder before Create().
        folder.linkEngine();
        // A failed QVERIFY would merely leave this constructor and the test would go on with half
        // a frame, so the whole run is stopped instead.
        if (!frame.Create())
            qFatal("frame creation failed");
        frame.InitialUpdateAllViews();
    }
};

} // namespace

class TestMenus : public QObject {
    Q_OBJECT
private slots:
    void init() { QSettings(CMainFrame::ProfileOrganization(), CMainFrame::ProfileApplication()).clear(); }

    void menuTree()
    {
        StartedFrame started;
        QStringList lines;
        // Each entry of the menu bar is expected to own a menu, which is passed on without a
        // check.
        for (QAction* top : started.frame.menuBar()->actions())
            describeMenu(top->menu(), top->text(), lines);
        // Order, mnemonics and numbers are all compared. The Ctrl+S after the tab is only part of
        // the item's text; the shortcut that really works is checked in accelerators(). New and
        // Open have shortcuts there but no item in this list.
        const QStringList expected = {
            QStringLiteral("&File > &Save\tCtrl+S = 57603"),
            QStringLiteral("&File > Save &As... = 57604"),
            QStringLiteral("&File > Export Records... = "),
            QStringLiteral("&File > Export Yield Report... = "),
            QStringLiteral("&File > Work Order... = "),
            QStringLiteral("&File > Find Unit... = "),
            QStringLiteral("&File > Forget Port Numbers... = "),
            QStringLiteral("&File > E&xit = 57665"),
            QStringLiteral("&View > &Toolbars and Docking Windows = 59392"),
            QStringLiteral("&View > &Status Bar = 59393"),
            QStringLiteral("&View > Yield = "),
            QStringLiteral("&View > Slots = "),
            QStringLiteral("&View > &Application Look = "),
            QStringLiteral("&View > &Application Look > Windows &2000 = 210"),
            QStringLiteral("&View > &Application Look > Office &XP = 211"),
            QStringLiteral("&View > &Application Look > &Windows XP = 212"),
            QStringLiteral("&View > &Application Look > Office 200&3 = 213"),
            QStringLiteral("&View > &Application Look > Visual Studio.NET 200&5 = 214"),
            QStringLiteral("&View > &Application Look > Office 200&7 = "),
            QStringLiteral("&View > &Application Look > Office 200&7 > &Blue Style = 215"),
            QStringLiteral("&View > &Application Look > Office 200&7 > B&lack Style = 216"),
            QStringLiteral("&View > &Application Look > Office 200&7 > &Silver Style = 217"),
            QStringLiteral("&View > &Application Look > Office 200&7 > &Aqua Style = 218"),
            QStringLiteral("&Tools > Teach Slots... = "),
            QStringLiteral("&Help > &About Tessellwright... = 57664"),
        };
        QCOMPARE(lines, expected);
    }

    void paneMenuListsToolbarsAndPanesThenCustomize()
    {
        StartedFrame started;
        started.frame.show();
        auto* panes = started.frame.findChild<QMenu*>(QStringLiteral("panesMenu"));
        QVERIFY(panes != nullptr);
        // The signal gives the frame its chance to bring the list up to date, as opening the menu
        // would, without showing a popup.
        emit panes->aboutToShow();
        // createPopupMenu() leaves the new menu to its caller, so it is held by a unique_ptr.
        std::unique_ptr<QMenu> context(started.frame.createPopupMenu());
        // The submenu and the context menu must offer the same list, so one loop checks both. The
        // casts give the two entries the single type a braced list needs.
        for (const QMenu* menu : {static_cast<const QMenu*>(panes), static_cast<const QMenu*>(context.get())}) {
            QStringList texts;
            for (QAction* action : menu->actions())
                texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            QCOMPARE(texts,
                     (QStringList{QStringLiteral("Standard"), QStringLiteral("Output"), QStringLiteral("UserGuide"),
                                  QStringLiteral("-"), QStringLiteral("Customize...")}));
            QCOMPARE(menu->actions().last()->data().toInt(), 126);
        }
        // Unticking a pane hides it.
        QAction* output = panes->actions().at(1);
        // Index 1 is Output, after Standard at 0. Its tick must already agree with the pane being
        // open, or the trigger would show it instead of hiding it.
        QVERIFY(output->isChecked());
        output->trigger();
        QVERIFY(started.frame.GetOutputPane()->isHidden());
    }

    void statusBarCommandShowsAndHides()
    {
        StartedFrame started;
        QStringList texts;
        // The labels come in the order in which they are children of the status bar, so the
        // comparison fixes their number and sequence as well as their texts.
        for (QLabel* label : started.frame.statusBar()->findChildren<QLabel*>())
            texts.append(label->text());
        // The statistics and records labels stay empty while the statistics file can be written,
        // no record waits for the line database and the records file is written.
        QCOMPARE(texts, (QStringList{QString(), QStringLiteral("Ready"), QStringLiteral("CAP"), QStringLiteral("NUM"),
                                     QStringLiteral("SCRL"), QString(), QString()}));
        QAction* statusBar = command(started.frame, 59393);
        QVERIFY(statusBar->isChecked());
        statusBar->trigger();
        // isHidden() is asked because the frame itself was never shown. isVisible() would be false
        // for the status bar either way and could not tell the two states apart.
        QVERIFY(started.frame.statusBar()->isHidden());
        statusBar->trigger();
        QVERIFY(!started.frame.statusBar()->isHidden());
    }

    void accelerators_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("New") << 57600 << QStringLiteral("Ctrl+N") << true;
        QTest::newRow("Open") << 57601 << QStringLiteral("Ctrl+O") << true;
        QTest::newRow("Save") << 57603 << QStringLiteral("Ctrl+S") << true;
        // Disabled, but the key is still bound: the shortcut list is checked apart from the
        // enabled state.
        QTest::newRow("Print") << 57607 << QStringLiteral("Ctrl+P") << false;
        // Two keys for one command; the test joins them with a comma, so their order counts too.
        QTest::newRow("Undo") << 57643 << QStringLiteral("Ctrl+Z, Alt+Backspace") << false;
        QTest::newRow("Cut") << 57635 << QStringLiteral("Ctrl+X, Shift+Del") << false;
        QTest::newRow("Copy") << 57634 << QStringLiteral("Ctrl+C, Ctrl+Ins") << false;
        QTest::newRow("Paste") << 57637 << QStringLiteral("Ctrl+V, Shift+Ins") << false;
        QTest::newRow("Next pane") << 57680 << QStringLiteral("F6") << true;
        QTest::newRow("Previous pane") << 57681 << QStringLiteral("Shift+F6") << true;
    }
    void accelerators()
    {
        QFETCH(int, id);
        QFETCH(QString, keys);
        QFETCH(bool, enabled);
        StartedFrame started;
        QAction* action = command(started.frame, id);
        QVERIFY(action != nullptr);
        QStringList texts;
        // Portable text spells keys the same on each platform and in each language, so the
        // expected strings hold everywhere.
        for (const QKeySequence& key : action->shortcuts())
            texts.append(key.toString(QKeySequence::PortableText));
        QCOMPARE(texts.join(QStringLiteral(", ")), keys);
        QCOMPARE(action->isEnabled(), enabled);
        // Active with the menus closed: the frame itself carries the action.
        QVERIFY(started.frame.actions().contains(action));
    }

    // The frame holds a disabled Ctrl+P of its own; the guide's print command must still get it.
    void frameAcceleratorDoesNotSwallowTheGuidePrintKey()
    {
        StartedFrame started;
        CUserGuideView* view = started.frame.GetUserGuidePane()->view();
        int printed = 0;
        // Replaces the way to the printer with a counter, so the test prints nothing and can see
        // how often the command ran.
        view->SetPrintRoute([&printed](QTextDocument*) { ++printed; });
        started.frame.show();
        // Shortcuts and keyboard focus work only in the active window, so the key must not be sent
        // earlier.
        QVERIFY(QTest::qWaitForWindowActive(&started.frame));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_P, Qt::ControlModifier);
        // Exactly one: 0 would mean the frame's own action took the key, 2 that both the shortcut
        // and the key press reached the view.
        QCOMPARE(printed, 1);
    }

    void ctrlNRunsEveryInitialUpdateAgain()
    {
        StartedFrame started;
        started.frame.show();
        started.frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&started.frame));
        const QString title = started.frame.windowTitle();
        // Attached after the start-up, whose own first update is therefore not counted.
        QSignalSpy updates(&started.frame, &CMainFrame::initialUpdateDone);
        QTest::keyClick(&started.frame, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(started.frame.windowTitle(), title);
        // New leaves a document without a path, which is why the title has nothing to add and
        // stays the same.
        QVERIFY(started.frame.GetDocument()->GetPathName().isEmpty());
        QVERIFY(started.messages.requests().isEmpty());
    }

    void openAsksForAFileAndUpdatesTheViews()
    {
        StartedFrame started;
        QSignalSpy updates(&started.frame, &CMainFrame::initialUpdateDone);
        QAction* open = command(started.frame, 57601);

        // Cancelled: nothing happens.
        open->trigger();
        // The queue is still empty, so the dialog is asked for and recorded but gives no file.
        QCOMPARE(started.dialogs.requests().size(), 1);
        QVERIFY(started.dialogs.requests().front().mustExist);
        QCOMPARE(updates.size(), 0);

        // A file that cannot be read is no document.
        started.dialogs.answers.enqueue(started.folder.filePath(QStringLiteral("missing.twd")));
        open->trigger();
        // The operator is told once, and the views are not updated for a file that could not be
        // opened.
        QCOMPARE(started.messages.texts(), QStringList{QStringLiteral("Failed to open document.")});
        QCOMPARE(updates.size(), 0);

        const QString path = started.folder.filePath(QStringLiteral("line.twd"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Opening for writing and closing again leaves an empty file, which is enough to count as
        // a document.
        file.close();
        started.dialogs.answers.enqueue(path);
        open->trigger();
        QCOMPARE(updates.size(), 1);
        QCOMPARE(started.frame.GetDocument()->GetPathName(), QFileInfo(path).absoluteFilePath());
        // Save now writes to the opened file without asking.
        command(started.frame, 57603)->trigger();
        // One request was cancelled, one named the missing file and one named line.twd, which
        // makes 3; Save adds none because the document has a path by now.
        QCOMPARE(started.dialogs.requests().size(), 3);
        // Only the first of the three requests found no answer waiting.
        QCOMPARE(started.dialogs.unscripted, 1);
    }

    void saveAsksOnceSaveAsEveryTime()
    {
        StartedFrame started;
        const QString first = started.folder.filePath(QStringLiteral("first.twd"));
        const QString second = started.folder.filePath(QStringLiteral("second.twd"));
        QFile stale(first);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // Gives the file a length, so that the size of 0 after Save shows it was really rewritten.
        stale.write("old content");
        stale.close();

        started.dialogs.answers.enqueue(first);
        command(started.frame, 57603)->trigger();
        QCOMPARE(started.dialogs.requests().size(), 1);
        QCOMPARE(QFileInfo(first).size(), 0);

        command(started.frame, 57603)->trigger();
        // Still 1: the second Save reuses the path that the first one was given.
        QCOMPARE(started.dialogs.requests().size(), 1);

        started.dialogs.answers.enqueue(second);
        command(started.frame, 57604)->trigger();
        QCOMPARE(started.dialogs.requests().size(), 2);
        QVERIFY(QFileInfo::exists(second));
        QCOMPARE(QFileInfo(second).size(), 0);
        // Save As moves the document to the new path, so a later Save would go to the second file.
        QCOMPARE(started.frame.GetDocument()->GetPathName(), QFileInfo(second).absoluteFilePath());

        // Save As asks again even with a name; a cancel leaves everything as it was.
        command(started.frame, 57604)->trigger();
        QCOMPARE(started.dialogs.requests().size(), 3);
        QCOMPARE(started.frame.GetDocument()->GetPathName(), QFileInfo(second).absoluteFilePath());

        // New forgets the name, so Save asks again.
        command(started.frame, 57600)->trigger();
        command(started.frame, 57603)->trigger();
        // The fourth request is the Save after New. It finds no answer and is cancelled, and the
        // check below shows that a cancel brings up no message.
        QCOMPARE(started.dialogs.requests().size(), 4);
        QVERIFY(started.messages.requests().isEmpty());
    }

    void saveThatCannotWriteTellsTheOperator()
    {
        StartedFrame started;
        // The folder in this path does not exist, so the file cannot be created.
        started.dialogs.answers.enqueue(started.folder.filePath(QStringLiteral("no-such-folder/doc.twd")));
        command(started.frame, 57603)->trigger();
        QCOMPARE(started.messages.texts(), QStringList{QStringLiteral("Failed to save document.")});
        QCOMPARE(started.messages.requests().front().caption, QStringLiteral("Tessellwright 1.7.1.0"));
        // A failed save must not leave its path in the document, or the next Save would go there
        // without asking.
        QVERIFY(started.frame.GetDocument()->GetPathName().isEmpty());
    }

    void nextAndPreviousPaneCycleTheViews()
    {
        StartedFrame started;
        started.frame.show();
        started.frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&started.frame));
        // Listed in the order in which F6 is to visit them; the indexes into this list are what
        // the test compares.
        const QList<QWidget*> views = {started.frame.GetWorkInfoView(), started.frame.GetPackageForm(),
                                       started.frame.GetDeviceView()};
        const auto focusedView = [&views]() -> qsizetype {
            const QWidget* focus = QApplication::focusWidget();
            for (qsizetype i = 0; i < views.size(); ++i) {
                // Focus often sits in a child, such as a field of the package form, so a view also
                // counts when it contains the focused widget. The result is -1 when the focus lies
                // outside all three.
                if (focus != nullptr && (views[i] == focus || views[i]->isAncestorOf(focus)))
                    return i;
            }
            return -1;
        };
        views[0]->setFocus();
        QList<qsizetype> visited;
        for (int i = 0; i < 3; ++i) {
            // The focus widget is looked up afresh for each press, because the previous one has
            // moved it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
            visited.append(focusedView());
        }
        // From view 0, three presses lead to 1, then 2, then round again to 0. Shift+F6 from there
        // must wrap backwards to 2.
        QCOMPARE(visited, (QList<qsizetype>{1, 2, 0}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
        QCOMPARE(focusedView(), 2);
    }

    void exitClosesTheFrame()
    {
        StartedFrame started;
        started.frame.show();
        command(started.frame, 57665)->trigger();
        // The frame is a member of started and still has to exist here, so Exit may close and hide
        // it but must not delete it.
        QVERIFY(started.frame.isHidden());
    }
};

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
