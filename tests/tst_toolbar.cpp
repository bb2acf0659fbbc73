/*
 * Checks the main window's toolbars: their standard buttons, the customise dialog, the limit on
 * user toolbars and what is restored at the next start. The tests work on a real CMainFrame from
 * startFrame, whose ToolBarSet holds the toolbars, and drive the dialog either through Customizer
 * or by calling it directly. The state they share is the stored QSettings profile, which the frame
 * reads at start, so it is cleared before each test. Toolbars are compared as lists of command
 * numbers, in which 126, the command that opens the dialog, comes last.
 */
#include "app/CMainFrame.h"
#include "app/ToolBarCustomizeDialog.h"
#include "app/ToolBarSet.h"
#include "logging/CLogWnd.h"
#include "support/TestSupport.h"
#include "workinfo/CUserGuidePane.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

// QSettings cannot be copied; the returned object is built directly in the caller. Each call makes
// a new object over the same stored settings, so separate calls still see one profile.
QSettings profile()
{
    return QSettings(CMainFrame::ProfileOrganization(), CMainFrame::ProfileApplication());
}

// The commands of a toolbar's actions in order, "Customize..." included.
QList<int> actionIds(const QToolBar* toolBar)
{
    // An action that carries no number would show up as 0, because toInt on an empty QVariant
    // gives 0.
    QList<int> ids;
    for (const QAction* action : toolBar->actions())
        ids.append(action->data().toInt());
    return ids;
}

// Returns null when Create fails, so each caller checks the pointer before using it. The views get
// their first update before the window is shown. The caller owns the frame, and the end of its
// scope destroys the window.
std::unique_ptr<CMainFrame> startFrame()
{
    auto frame = std::make_unique<CMainFrame>();
    if (!frame->Create())
        return nullptr;
    frame->InitialUpdateAllViews();
    frame->show();
    return frame;
}

// Searches the whole tree below parent and gives null unless both the type and the object name
// match.
template <typename T> T* child(const QObject* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// Drives the customise dialog through its own controls.
struct Customizer {
    // Not owned: the dialog must outlive the Customizer.
    ToolBarCustomizeDialog* dialog;

    void setName(const QString& name) { child<QLineEdit>(dialog, "toolBarNameEdit")->setText(name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(dialog, name); }
    QListWidget* toolBarList() const { return child<QListWidget>(dialog, "toolBarList"); }
    QListWidget* commandList() const { return child<QListWidget>(dialog, "commandList"); }
    // Finds a row by the command number in its user data, so the tests do not depend on the row
    // order or the displayed text. Null means the command is not on offer, which one test expects
    // for 126.
    QListWidgetItem* commandItem(int id) const
    {
        for (int row = 0; row < commandList()->count(); ++row) {
            if (commandList()->item(row)->data(Qt::UserRole).toInt() == id)
                return commandList()->item(row);
        }
        return nullptr;
    }
    QStringList toolBarNames() const
    {
        QStringList names;
        for (int row = 0; row < toolBarList()->count(); ++row)
            names.append(toolBarList()->item(row)->text());
        return names;
    }
};

} // namespace

class TestToolBar : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before each test function. Without the clearing, toolbars or a layout
    // saved by one test would appear in the next one's window.
    void init() { profile().clear(); }

    void standardToolBarButtons()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        auto frame = startFrame();
        QVERIFY(frame);
        QToolBar* standard = child<QToolBar>(frame.get(), "standardToolBar");
        QVERIFY(standard != nullptr);
        QCOMPARE(standard->windowTitle(), QStringLiteral("Standard"));
        // The checks below index the actions by this order: 0 is 32778, 1 is 32773 and 2 is 126.
        QCOMPARE(actionIds(standard), (QList<int>{32778, 32773, 126}));
        const QList<QAction*> actions = standard->actions();
        QVERIFY(actions[0]->isEnabled());
        QVERIFY(!actions[1]->isEnabled());
        QVERIFY(actions[2]->isEnabled());
        QCOMPARE(actions[2]->text(), QStringLiteral("Customize..."));
        for (QAction* action : actions)
            QVERIFY(!action->icon().isNull());
        // The enabled button does nothing: no message, no dialog, nothing changes.
        actions[0]->trigger();
        QVERIFY(messages.requests().isEmpty());
        QVERIFY(frame->findChild<ToolBarCustomizeDialog*>() == nullptr);
        // The toolbar makes a widget for each action; the cast gives null if that widget is not a
        // tool button. The button itself must be disabled too, not just its action.
        auto* disabledButton = qobject_cast<QToolButton*>(standard->widgetForAction(actions[1]));
        QVERIFY(disabledButton != nullptr);
        QVERIFY(!disabledButton->isEnabled());
    }

    void customizeShowsAndHidesButtonsAndManagesUserToolBars()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        auto frame = startFrame();
        QVERIFY(frame);
        ToolBarSet* set = frame->GetToolBarSet();
        QToolBar* standard = set->standardToolBar();

        // The command opens the dialog without blocking, and only one.
        standard->actions().last()->trigger();
        auto* dialog = frame->findChild<ToolBarCustomizeDialog*>();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        // The second trigger must find the open dialog instead of making another.
        standard->actions().last()->trigger();
        QCOMPARE(frame->findChildren<ToolBarCustomizeDialog*>().size(), 1);
        Customizer c{dialog};
        QCOMPARE(c.toolBarNames(), QStringList{QStringLiteral("Standard")});
        // The menus' commands are on offer too.
        QVERIFY(c.commandItem(57603) != nullptr);
        QVERIFY(c.commandItem(215) != nullptr);
        // The command that opens the dialog is not on the list, so the operator cannot untick the
        // way back to it.
        QVERIFY(c.commandItem(126) == nullptr);
        // The standard toolbar is the only one here, and it can be neither deleted nor renamed.
        QVERIFY(!c.button("deleteToolBarButton")->isEnabled());
        QVERIFY(!c.button("renameToolBarButton")->isEnabled());

        // Hide 32778 and bring it back at its place.
        c.commandItem(32778)->setCheckState(Qt::Unchecked);
        QCOMPARE(actionIds(standard), (QList<int>{32773, 126}));
        // The button returns to the front rather than to the end, so its place does not depend on
        // when it was ticked.
        c.commandItem(32778)->setCheckState(Qt::Checked);
        QCOMPARE(actionIds(standard), (QList<int>{32778, 32773, 126}));

        // A blank name makes no toolbar.
        c.setName(QStringLiteral("   "));
        QVERIFY(!c.button("newToolBarButton")->isEnabled());
        // Called directly, past the disabled button, to show that newToolBar refuses a blank name
        // by itself.
        dialog->newToolBar();
        QCOMPARE(set->toolBars().size(), 1);

        c.setName(QStringLiteral("Line"));
        c.button("newToolBarButton")->click();
        QToolBar* line = set->toolBar(ToolBarSet::kFirstUserToolBarId);
        QVERIFY(line != nullptr);
        QCOMPARE(line->windowTitle(), QStringLiteral("Line"));
        QCOMPARE(actionIds(line), QList<int>{126});
        // A new toolbar becomes the selected one, so the ticks that follow act on it.
        QCOMPARE(dialog->selectedToolBar(), line);
        // 57603 is ticked first, yet 32778 ends up before it: the order of the commands decides,
        // not the order of ticking.
        c.commandItem(57603)->setCheckState(Qt::Checked);
        c.commandItem(32778)->setCheckState(Qt::Checked);
        QCOMPARE(actionIds(line), (QList<int>{32778, 57603, 126}));
        // The standard toolbar keeps its own buttons.
        QCOMPARE(actionIds(standard), (QList<int>{32778, 32773, 126}));

        c.setName(QStringLiteral("Station"));
        c.button("renameToolBarButton")->click();
        QCOMPARE(line->windowTitle(), QStringLiteral("Station"));
        QCOMPARE(c.toolBarNames(), (QStringList{QStringLiteral("Standard"), QStringLiteral("Station")}));

        // Unticking a toolbar hides it.
        c.toolBarList()->item(1)->setCheckState(Qt::Unchecked);
        QVERIFY(line->isHidden());

        // The toolbar is looked up by its identifier from here on, because the pointer in line may
        // no longer be valid.
        c.button("deleteToolBarButton")->click();
        QVERIFY(set->toolBar(ToolBarSet::kFirstUserToolBarId) == nullptr);
        QCOMPARE(c.toolBarNames(), QStringList{QStringLiteral("Standard")});
        // The standard toolbar cannot be renamed or deleted.
        QVERIFY(!set->renameUserToolBar(standard, QStringLiteral("Mine")));
        QVERIFY(!set->deleteUserToolBar(standard));
        QCOMPARE(standard->windowTitle(), QStringLiteral("Standard"));
        QVERIFY(messages.requests().isEmpty());
    }

    void atMostTenUserToolBars()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        auto frame = startFrame();
        QVERIFY(frame);
        ToolBarSet* set = frame->GetToolBarSet();
        // Declared after the frame, which is also its parent, so it is destroyed first and takes
        // itself off the frame's list of children. In the opposite order the frame would try to
        // delete an object on the stack.
        ToolBarCustomizeDialog dialog(set, frame.get());
        Customizer c{&dialog};
        for (int i = 1; i <= 10; ++i) {
            c.setName(QStringLiteral("Custom %1").arg(i));
            QVERIFY(c.button("newToolBarButton")->isEnabled());
            dialog.newToolBar();
        }
        // Ten user toolbars and the standard one.
        QCOMPARE(set->toolBars().size(), 11);
        QCOMPARE(ToolBarSet::toolBarId(set->toolBars().last()), 59441);
        c.setName(QStringLiteral("Custom 11"));
        // The name is valid and unused, so only the limit can have disabled the button. The set
        // must refuse as well, since it can be called without the dialog.
        QVERIFY(!c.button("newToolBarButton")->isEnabled());
        QVERIFY(set->createUserToolBar(QStringLiteral("Custom 11")) == nullptr);

        // A freed identifier is taken again, the lowest first.
        QVERIFY(set->deleteUserToolBar(set->toolBar(59434)));
        QToolBar* again = set->createUserToolBar(QStringLiteral("Again"));
        QVERIFY(again != nullptr);
        QCOMPARE(ToolBarSet::toolBarId(again), 59434);
        for (QToolBar* toolBar : set->toolBars())
            QCOMPARE(toolBar->actions().last()->data().toInt(), 126);
    }

    void layoutAndLookSurviveARestart()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        {
            // The first window is closed and destroyed before the second starts, so what the
            // second shows can only have come from the stored profile.
            auto frame = startFrame();
            QVERIFY(frame);
            ToolBarSet* set = frame->GetToolBarSet();
            set->setButtonShown(set->standardToolBar(), 32773, false);
            QToolBar* user = set->createUserToolBar(QStringLiteral("Line"));
            set->setButtonShown(user, 57604, true);
            frame->addToolBar(Qt::LeftToolBarArea, user);
            // removeDockWidget also hides the pane, which is why it is shown again after being
            // added on the right.
            frame->removeDockWidget(frame->GetOutputPane());
            frame->addDockWidget(Qt::RightDockWidgetArea, frame->GetOutputPane());
            frame->GetOutputPane()->show();
            frame->GetUserGuidePane()->hide();
            frame->statusBar()->hide();
            frame->OnApplicationLook(217);
            QVERIFY(frame->close());
        }
        auto frame = startFrame();
        QVERIFY(frame);
        ToolBarSet* set = frame->GetToolBarSet();
        QCOMPARE(actionIds(set->standardToolBar()), (QList<int>{32778, 126}));
        QToolBar* user = set->toolBar(ToolBarSet::kFirstUserToolBarId);
        QVERIFY(user != nullptr);
        QCOMPARE(user->windowTitle(), QStringLiteral("Line"));
        QCOMPARE(actionIds(user), (QList<int>{57604, 126}));
        QCOMPARE(frame->toolBarArea(user), Qt::LeftToolBarArea);
        QCOMPARE(frame->dockWidgetArea(frame->GetOutputPane()), Qt::RightDockWidgetArea);
        // startFrame has shown the window, so isHidden is true here only because the pane itself
        // was hidden.
        QVERIFY(frame->GetUserGuidePane()->isHidden());
        QVERIFY(frame->statusBar()->isHidden());
        QCOMPARE(frame->GetAppLook(), 217);
    }

    void editedProfileKeepsOnlyValidUserToolBars()
    {
        TestAppFolder folder;
        folder.linkEngine();
        RecordingMessageService messages;
        {
            // The block ends before the frame starts, so the destructor has written the values by
            // then.
            QSettings stored = profile();
            // 59431 lies just below the accepted identifiers and 59442 just above; 59433 comes
            // twice and "junk" is no number. One user toolbar is left, which makes two with the
            // standard one.
            stored.setValue(QStringLiteral("Workspace/UserToolBars"),
                            QStringList{QStringLiteral("59431"), QStringLiteral("59433"), QStringLiteral("59433"),
                                        QStringLiteral("junk"), QStringLiteral("59442")});
            stored.setValue(QStringLiteral("Workspace/ToolBar-59433/Name"), QString());
            // 99999 is no known command and is dropped, while 126 is added although the profile
            // does not list it.
            stored.setValue(QStringLiteral("Workspace/ToolBar-59433/Buttons"),
                            QStringList{QStringLiteral("32778"), QStringLiteral("99999")});
        }
        auto frame = startFrame();
        QVERIFY(frame);
        const QList<QToolBar*> toolBars = frame->GetToolBarSet()->toolBars();
        QCOMPARE(toolBars.size(), 2);
        QCOMPARE(ToolBarSet::toolBarId(toolBars[1]), 59433);
        // The empty name falls back to one made from the identifier: 59433 is the second of the
        // ten, so it is "Custom 2" even though it is the only user toolbar.
        QCOMPARE(toolBars[1]->windowTitle(), QStringLiteral("Custom 2"));
        QCOMPARE(actionIds(toolBars[1]), (QList<int>{32778, 126}));
        // The standard toolbar was not in the profile and keeps its buttons.
        QCOMPARE(actionIds(toolBars[0]), (QList<int>{32778, 32773, 126}));
    }
};

// The windows need a QApplication, which this main function creates. The .moc file is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestToolBar)
#include "tst_toolbar.moc"
