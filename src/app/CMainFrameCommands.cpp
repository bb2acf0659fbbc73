// The frame's command surface: menus, accelerators, toolbars and the looks.

#include "app/CMainFrame.h"

#include "app/CTessellwrightDoc.h"
#include "app/Looks.h"
#include "app/ToolBarCustomizeDialog.h"
#include "app/ToolBarSet.h"
#include "core/SettingsStore.h"
#include "gui/FileDialogService.h"
#include "gui/MessageService.h"
#include "gui/WaitCursor.h"
#include "logging/CLogWnd.h"
#include "monitor/CFileProcessView.h"
#include "monitor/CTessellwrightView.h"
#include "monitor/SlotTileView.h"
#include "monitor/TeachSlotsDialog.h"
#include "records/RecordSettings.h"
#include "session/DownloadSession.h"
#include "workinfo/CUserGuidePane.h"
#include "workinfo/CWorkInfoView.h"
#include "yield/FindUnitDialog.h"
#include "yield/YieldPane.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QIcon>
#include <QMenuBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>

namespace {

// Every command is kept by its number: the frame wires and lists them again later. The object
// name is for tests.
QAction* makeCommand(QObject* owner, const QString& text, int id, QHash<int, QAction*>& commands)
{
    auto* action = new QAction(text, owner);
    // The number in the action's data is what collectCommands later tests for: entries made with a
    // plain addAction, such as Export Records, carry none and so stay out of the toolbar's command
    // list.
    action->setData(id);
    action->setObjectName(QStringLiteral("command%1Action").arg(id));
    // Inserting a number that is already there replaces the earlier action, so two commands must
    // not share a number: lookups through m_commands would reach only the later one.
    commands.insert(id, action);
    return action;
}

// The menu becomes the owner of the action, so the action goes when the menu does; the hash holds
// a plain pointer and keeps nothing alive.
QAction* addCommand(QMenu* menu, const QString& text, int id, QHash<int, QAction*>& commands)
{
    QAction* action = makeCommand(menu, text, id, commands);
    menu->addAction(action);
    return action;
}

// Collects every command of a menu tree, submenus left out.
void collectCommands(const QMenu* menu, QList<QAction*>& commands)
{
    // Walks depth first, so commands come out in menu order: the looks in the Office 2007 submenu
    // are reached through View, then Application Look. A submenu's own entry is not added even if
    // it has a number, as 59392 does.
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr)
            collectCommands(action->menu(), commands);
        else if (!action->isSeparator() && action->data().isValid())
            commands.append(action);
    }
}

constexpr int kCustomizeCommand = 126;
// Read in CreateMenus and written in SetStationView; both must use the same key, or the choice is
// lost at the next start.
const QString kStationViewKey = QStringLiteral("Workspace/StationView");

} // namespace

// Needs the session, the device stack and both of its pages built already: the work order entry
// connects to the session, and SetStationView switches the stack while the menu is still being
// made.
void CMainFrame::CreateMenus()
{
    // A document made here is a child of the frame and is deleted with it. The menu handlers read
    // m_pDocument when they fire, not when they are connected.
    if (m_pDocument == nullptr)
        m_pDocument = new CTessellwrightDoc(this);

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    QMenu* file = m_pFileMenu = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    QAction* save = addCommand(file, QStringLiteral("&Save\tCtrl+S"), 57603, m_commands);
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QAction::triggered, this, [this] { m_pDocument->DoFileSave(this); });
    connect(addCommand(file, QStringLiteral("Save &As..."), 57604, m_commands), &QAction::triggered, this,
            [this] { m_pDocument->DoSaveAs(this); });
    QAction* exportRecords = file->addAction(QStringLiteral("Export Records..."));
    exportRecords->setObjectName(QStringLiteral("exportRecordsAction"));
    connect(exportRecords, &QAction::triggered, this, &CMainFrame::OnExportRecords);
    QAction* exportYield = file->addAction(QStringLiteral("Export Yield Report..."));
    exportYield->setObjectName(QStringLiteral("exportYieldReportAction"));
    connect(exportYield, &QAction::triggered, this, &CMainFrame::OnExportYieldReport);
    file->addSeparator();
    QAction* workOrder = file->addAction(QStringLiteral("Work Order..."));
    workOrder->setObjectName(QStringLiteral("workOrderAction"));
    connect(workOrder, &QAction::triggered, this, [this] { m_pPackageForm->AskWorkOrder(); });
    // A Start under way has taken its work order already; a run going takes a new one from the
    // next Start.
    connect(m_pSession.get(), &DownloadSession::stateChanged, workOrder,
            [this, workOrder] { workOrder->setEnabled(!m_pSession->starting()); });
    QAction* findUnit = file->addAction(QStringLiteral("Find Unit..."));
    findUnit->setObjectName(QStringLiteral("findUnitAction"));
    connect(findUnit, &QAction::triggered, this, &CMainFrame::OnFindUnit);
    file->addSeparator();
    QAction* forgetPorts = file->addAction(QStringLiteral("Forget Port Numbers..."));
    forgetPorts->setObjectName(QStringLiteral("forgetPortNumbersAction"));
    connect(forgetPorts, &QAction::triggered, this, &CMainFrame::OnForgetPortNumbers);
    file->addSeparator();
    // Exit goes through QWidget::close, so the frame's closeEvent runs just as it does for the
    // window's own close button.
    connect(addCommand(file, QStringLiteral("E&xit"), 57665, m_commands), &QAction::triggered, this, &QWidget::close);

    QMenu* view = m_pViewMenu = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    QMenu* panes = view->addMenu(QStringLiteral("&Toolbars and Docking Windows"));
    panes->setObjectName(QStringLiteral("panesMenu"));
    panes->menuAction()->setData(59392);
    panes->menuAction()->setObjectName(QStringLiteral("command59392Action"));
    // Filled when opened, so toolbars made after the menu are listed too.
    connect(panes, &QMenu::aboutToShow, this, [this, panes] { FillPaneMenu(panes); });
    QAction* statusBarAction = addCommand(view, QStringLiteral("&Status Bar"), 59393, m_commands);
    statusBarAction->setCheckable(true);
    statusBarAction->setChecked(true);
    connect(statusBarAction, &QAction::triggered, this, [this](bool on) { statusBar()->setVisible(on); });
    QAction* yieldAction = view->addAction(QStringLiteral("Yield"));
    yieldAction->setObjectName(QStringLiteral("yieldAction"));
    yieldAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    yieldAction->setShortcutContext(Qt::WindowShortcut);
    yieldAction->setCheckable(true);
    connect(yieldAction, &QAction::triggered, this, [this, yieldAction] {
        if (m_pYieldPane == nullptr)
            return;
        // By what the operator sees: the saved layout may have shown the pane already.
        if (m_pYieldPane->isHidden())
            ShowYieldPane();
        else
            m_pYieldPane->hide();
        // Qt has already flipped the check mark when triggered arrives, so it is set again from
        // what the pane really did; otherwise a pane the saved layout had shown could end up
        // hidden with its mark on.
        yieldAction->setChecked(!m_pYieldPane->isHidden());
    });
    m_pSlotsAction = view->addAction(QStringLiteral("Slots"));
    m_pSlotsAction->setObjectName(QStringLiteral("slotsViewAction"));
    m_pSlotsAction->setCheckable(true);
    m_pSlotsAction->setShortcut(QKeySequence(Qt::Key_F7));
    m_pSlotsAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_pSlotsAction, &QAction::triggered, this, &CMainFrame::SetStationView);
    // Restores the last choice, with the list as the default. It comes after m_pSlotsAction is set
    // so that the mark follows too; the call also writes the value it has just read back to the
    // profile.
    SetStationView(QSettings(ProfileOrganization(), ProfileApplication()).value(kStationViewKey, false).toBool());
    // The status bar and the pane can change without these entries, so the marks are refreshed at
    // each opening. setChecked does not emit triggered, so refreshing them shows or hides nothing.
    connect(view, &QMenu::aboutToShow, this, [this, statusBarAction, yieldAction] {
        statusBarAction->setChecked(!statusBar()->isHidden());
        yieldAction->setChecked(m_pYieldPane != nullptr && !m_pYieldPane->isHidden());
    });

    QMenu* looks = view->addMenu(QStringLiteral("&Application Look"));
    looks->setObjectName(QStringLiteral("applicationLookMenu"));
    QMenu* office2007 = nullptr;
    auto* group = new QActionGroup(this);
    group->setObjectName(QStringLiteral("applicationLookGroup"));
    // A number outside the range marks no item, so the group must allow none.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    // With looks 210 to 218, numbers 210 to 214 go straight into the looks menu and 215 to 218
    // into the submenu, which is made when the first of them comes up.
    for (int id = Looks::kFirstLook; id <= Looks::kLastLook; ++id) {
        QMenu* target = looks;
        if (id >= 215) {
            if (office2007 == nullptr) {
                office2007 = looks->addMenu(QStringLiteral("Office 200&7"));
                office2007->setObjectName(QStringLiteral("office2007Menu"));
            }
            target = office2007;
        }
        QAction* action = addCommand(target, Looks::menuText(id), id, m_commands);
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, id] { OnApplicationLook(id); });
    }
    connect(looks, &QMenu::aboutToShow, this, &CMainFrame::UpdateLookMarks);
    UpdateLookMarks();

    QMenu* tools = m_pToolsMenu = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("toolsMenu"));
    QAction* teach = tools->addAction(QStringLiteral("Teach Slots..."));
    teach->setObjectName(QStringLiteral("teachSlotsAction"));
    connect(teach, &QAction::triggered, this, &CMainFrame::OnTeachSlots);

    QMenu* help = m_pHelpMenu = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    // The application object answers this one with the about box.
    addCommand(help, QStringLiteral("&About Tessellwright..."), 57664, m_commands);

    // Last, because CreateAccelerators looks up the Save action (57603), which is put into
    // m_commands above.
    CreateAccelerators();
}

void CMainFrame::CreateAccelerators()
{
    struct Accelerator {
        int id;
        const char* text;
        QList<QKeySequence> keys;
    };
    // Where a command has two key sequences, the first is its primary one, the one Qt shows beside
    // the text in a menu.
    const Accelerator table[] = {
        {57600, "&New", {QKeySequence(Qt::CTRL | Qt::Key_N)}},
        {57601, "&Open...", {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {57607, "&Print...", {QKeySequence(Qt::CTRL | Qt::Key_P)}},
        {57643, "&Undo", {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}},
        {57635, "Cu&t", {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
        {57634, "&Copy", {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
        {57637, "&Paste", {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
        {57680, "Next Pane", {QKeySequence(Qt::Key_F6)}},
        {57681, "Previous Pane", {QKeySequence(Qt::SHIFT | Qt::Key_F6)}},
    };
    // Every accelerator starts out disabled, and a disabled action does not take its keys. The
    // wire calls below then enable the four that have a handler: New, Open, Next Pane and Previous
    // Pane.
    for (const Accelerator& accelerator : table) {
        QAction* action = makeCommand(this, QString::fromLatin1(accelerator.text), accelerator.id, m_commands);
        action->setShortcuts(accelerator.keys);
        // Nothing in the frame edits or prints: those keys stay with the focused control.
        action->setEnabled(false);
        // These actions are in no menu; adding them to the window itself is what makes their
        // shortcuts work.
        addAction(action);
    }
    // The number must already be in m_commands: value() gives null for an unknown one, and the
    // action is used without a test.
    const auto wire = [this](int id, auto handler) {
        QAction* action = m_commands.value(id);
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, handler);
    };
    wire(57600, [this] {
        if (RefuseDocumentCommand())
            return;
        // The document is reset first and the views are updated after it, the same order
        // OnFileOpen follows.
        m_pDocument->OnNewDocument();
        InitialUpdateAllViews();
    });
    wire(57601, [this] { OnFileOpen(); });
    wire(57680, [this] { OnNextPane(1); });
    wire(57681, [this] { OnNextPane(-1); });
    // The standard Save key works with the menu closed too.
    addAction(m_commands.value(57603));
}

QString CMainFrame::DocumentCommandRefusedMessage()
{
    return OperatorMessages::text(MessageId::DocumentLocked);
}

// Without a package form nothing counts as busy and the command goes ahead. On true the operator
// has already been told, so callers just return.
bool CMainFrame::RefuseDocumentCommand()
{
    // New and Open run every view's initial update again, and the package form's reloads the
    // package path and type and enables Browse under the running engine.
    if (m_pPackageForm == nullptr || !m_pPackageForm->IsRunBusy())
        return false;
    MessageService::tell(this, OperatorMessages::message(MessageId::DocumentLocked));
    return true;
}

void CMainFrame::OnFileOpen()
{
    if (RefuseDocumentCommand())
        return;
    FileDialogRequest request;
    request.owner = this;
    request.title = QStringLiteral("Open");
    request.mustExist = true;
    // An empty path is taken as a cancelled dialog. The tests that follow run left to right, so
    // the document is not asked to open anything once a run is found busy, and the views are
    // updated only if it accepted the file.
    const QString path = FileDialogService::instance().openFile(request);
    // The file dialog runs its own event loop: a Start may have begun meanwhile.
    if (path.isEmpty() || RefuseDocumentCommand() || !m_pDocument->OnOpenDocument(path, this))
        return;
    InitialUpdateAllViews();
}

void CMainFrame::OnFindUnit()
{
    // One dialog, kept: what it found stays while the operator goes back to the run.
    if (m_pFindUnit == nullptr) {
        // The record locations are read from the settings only when the dialog is first made, so
        // later openings do not pass on a changed setting. The language test goes in as a function
        // and can be asked again at any time.
        const Recorder::Options records = RecordSettings::options(GetAppFolder(), GetSettingsPath());
        m_pFindUnit = new FindUnitDialog(
            {records.databasePath, records.lineUrl, records.passwordFile}, [this] { return IsChineseSystem(); }, this);
    }
    m_pFindUnit->show();
    m_pFindUnit->raise();
    m_pFindUnit->activateWindow();
}

// Refusals are checked before the question, so the operator is not asked to confirm something that
// cannot be done; forgetPortNumbers then reports its own outcome, and that one decides what is
// shown.
void CMainFrame::OnForgetPortNumbers()
{
    if (m_pPackageForm->IsRunBusy()) {
        MessageService::tell(this, OperatorMessages::message(MessageId::ForgetPortNumbersRefused));
        return;
    }
    if (m_pSession->board().readMapLocked()) {
        MessageService::tell(this, OperatorMessages::message(MessageId::ForgetPortNumbersLocked));
        return;
    }
    if (MessageService::tell(this, OperatorMessages::message(MessageId::ForgetPortNumbersAsk), MessageButtons::YesNo) !=
        MessageAnswer::Yes)
        return;
    // The box runs its own event loop: a Start may have begun meanwhile.
    switch (m_pSession->forgetPortNumbers()) {
    // Success shows no message here; the other three outcomes each tell the operator why the
    // numbers were kept or not written.
    case DownloadSession::Forget::Forgotten:
        break;
    case DownloadSession::Forget::Busy:
        MessageService::tell(this, OperatorMessages::message(MessageId::ForgetPortNumbersRefused));
        break;
    case DownloadSession::Forget::Locked:
        MessageService::tell(this, OperatorMessages::message(MessageId::ForgetPortNumbersLocked));
        break;
    case DownloadSession::Forget::NotWritten:
        // Names the settings file in the message, with the platform's own separators, so the
        // operator can see which file could not be written.
        MessageService::tell(this, OperatorMessages::message(MessageId::ForgetPortNumbersFailed,
                                                             {QDir::toNativeSeparators(GetSettingsPath())}));
        break;
    }
}

// Read from the stack rather than from a flag of its own, so it cannot disagree with the page on
// show. Before the stack exists the answer is false.
bool CMainFrame::IsStationView() const
{
    return m_pDeviceStack != nullptr && m_pDeviceStack->currentWidget() == m_pSlotTiles;
}

void CMainFrame::SetStationView(bool tiles)
{
    // The cast gives both branches of the choice one common type, since the tiles and the list are
    // unrelated classes to the conditional operator.
    m_pDeviceStack->setCurrentWidget(tiles ? static_cast<QWidget*>(m_pSlotTiles) : m_pDeviceView);
    // The mark is set here because a caller other than the menu entry may switch the view.
    // setChecked emits no triggered, so this does not call back into SetStationView.
    if (m_pSlotsAction != nullptr)
        m_pSlotsAction->setChecked(tiles);
    QSettings profile(ProfileOrganization(), ProfileApplication());
    profile.setValue(kStationViewKey, tiles);
}

// Searches the frame's children by object name instead of keeping a pointer, so nothing has to be
// cleared when the dialog is destroyed. It depends on the dialog carrying exactly this name.
TeachSlotsDialog* CMainFrame::GetTeachSlotsDialog() const
{
    return findChild<TeachSlotsDialog*>(QStringLiteral("teachSlotsDialog"));
}

void CMainFrame::OnTeachSlots()
{
    // The lock is tested before the run, so with a locked map and no run the operator hears about
    // the lock, which starting a run would not lift.
    DeviceBoard& board = m_pSession->board();
    // A locked map is the engineer's (or the policy's): nothing taught here may replace it.
    if (board.readMapLocked()) {
        MessageService::tell(this, OperatorMessages::message(MessageId::TeachMapLocked));
        return;
    }
    // The addresses come from the engine's reports: without a run there are none.
    if (!m_pSession->running()) {
        MessageService::tell(this, OperatorMessages::message(MessageId::TeachNeedsRun));
        return;
    }
    if (TeachSlotsDialog* open = GetTeachSlotsDialog()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // The largest of the boot ROM stage's port count, the board's row count and 4: with no ports
    // and no rows the dialog gets 4 slots, with 6 ports and 8 rows it gets 8. The number is taken
    // once, at opening.
    const int slotCount = std::max({board.portCount(StageBootRom), board.rowCount(), 4});
    auto* dialog = new TeachSlotsDialog(board, slotCount, this);
    dialog->show();
}

void CMainFrame::OnNextPane(int step)
{
    // The order in this list is the order F6 steps through; Shift+F6 goes the other way.
    const QList<QWidget*> views = {m_pWorkInfoView, m_pPackageForm, m_pDeviceView};
    const QWidget* focus = QApplication::focusWidget();
    qsizetype current = -1;
    for (qsizetype i = 0; i < views.size(); ++i) {
        // Focus usually sits in a control inside a view, so a view counts as current when it
        // contains the focused widget as well as when it has the focus itself.
        if (focus != nullptr && (views[i] == focus || views[i]->isAncestorOf(focus)))
            current = i;
    }
    const qsizetype count = views.size();
    // Adding count before the remainder keeps the index from going negative: from view 0 with step
    // -1, (0 - 1 + 3) % 3 is 2, and from view 2 with step 1 it wraps to 0. With the focus in none
    // of the views, a forward step starts at the first and a backward step at the last.
    const qsizetype next = current < 0 ? (step > 0 ? 0 : count - 1) : (current + step + count) % count;
    views[next]->setFocus(Qt::OtherFocusReason);
}

// Runs after CreateMenus, since the four menu pointers it walks are set there and collectCommands
// uses them without a null test.
void CMainFrame::CreateToolBar()
{
    auto* customize = makeCommand(this, QStringLiteral("Customize..."), kCustomizeCommand, m_commands);
    customize->setIcon(QIcon(QStringLiteral(":/res/toolbar_customize.svg")));
    connect(customize, &QAction::triggered, this, &CMainFrame::OnCustomize);

    QAction* button32778 = makeCommand(this, QStringLiteral("Command 32778"), 32778, m_commands);
    button32778->setIcon(QIcon(QStringLiteral(":/res/toolbar_32778.svg")));
    // Always on offer, and on purpose it does nothing.
    connect(button32778, &QAction::triggered, this, [] {});
    QAction* button32773 = makeCommand(this, QStringLiteral("Command 32773"), 32773, m_commands);
    button32773->setIcon(QIcon(QStringLiteral(":/res/toolbar_32773.svg")));
    // No handler: shown disabled.
    button32773->setEnabled(false);

    m_pToolBarSet = new ToolBarSet(this, customize);
    // These two are in no menu, so the walk below would not find them. Tools adds nothing at
    // present, because Teach Slots has no command number.
    QList<QAction*> commands = {button32778, button32773};
    for (const QMenu* menu : {m_pFileMenu, m_pViewMenu, m_pToolsMenu, m_pHelpMenu})
        collectCommands(menu, commands);
    m_pToolBarSet->setCommands(commands);
    m_pToolBar = m_pToolBarSet->createStandardToolBar(QStringLiteral("Standard"), {32778, 32773});
}

void CMainFrame::FillPaneMenu(QMenu* menu)
{
    // Without this the entries would pile up at each opening. QMenu::clear deletes only actions
    // the menu owns, here the separator; the toggle actions belong to their toolbars and panes,
    // and Customize to the frame.
    menu->clear();
    for (QToolBar* toolBar : m_pToolBarSet->toolBars())
        menu->addAction(toolBar->toggleViewAction());
    // Both panes are used without a null test, so they must exist before the menu first opens. The
    // casts give the list a single element type.
    for (QDockWidget* pane : {static_cast<QDockWidget*>(m_pOutputPane), static_cast<QDockWidget*>(m_pUserGuidePane)})
        menu->addAction(pane->toggleViewAction());
    menu->addSeparator();
    menu->addAction(m_commands.value(kCustomizeCommand));
}

QMenu* CMainFrame::createPopupMenu()
{
    // QMainWindow asks for a new menu at each context click and leaves it to the caller to delete,
    // so this one is built afresh and filled at once instead of on aboutToShow.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("paneContextMenu"));
    FillPaneMenu(menu);
    return menu;
}

void CMainFrame::OnCustomize()
{
    // One dialog at a time; a second command brings the open one forward.
    if (auto* open = findChild<ToolBarCustomizeDialog*>()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new ToolBarCustomizeDialog(m_pToolBarSet, this);
    // Closing deletes the dialog, so the search above finds only one that is still open. If closed
    // dialogs stayed around, the next command would raise a hidden window and show nothing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void CMainFrame::OnApplicationLook(int id)
{
    WaitCursor wait;
    // Stored before UpdateLookMarks runs, because the marks are set by comparing each look's
    // number with this value.
    m_nAppLook = id;
    Looks::apply(id, this);
    UpdateLookMarks();
    // The whole frame with every child, at once rather than at the next paint.
    for (QWidget* child : findChildren<QWidget*>())
        child->update();
    // update() only schedules a paint, while repaint() paints the frame before the call returns.
    repaint();
    QSettings profile(ProfileOrganization(), ProfileApplication());
    profile.setValue(QStringLiteral("Workspace/ApplicationLook"), id);
}

// A look number outside the range, which the profile may hold, matches no entry and clears all the
// marks. setChecked emits no triggered, so marking a look does not apply it again.
void CMainFrame::UpdateLookMarks()
{
    for (int id = Looks::kFirstLook; id <= Looks::kLastLook; ++id) {
        if (QAction* action = m_commands.value(id))
            action->setChecked(id == m_nAppLook);
    }
}
