// The frame's command surface: menus, toolbar and the looks.

#include "app/CMainFrame.h"

#include "logging/CLogWnd.h"
#include "workinfo/CUserGuidePane.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>

namespace {

QAction* addCommand(QMenu* menu, const QString& text, int id)
{
    QAction* action = menu->addAction(text);
    action->setData(id);
    action->setObjectName(QStringLiteral("command%1Action").arg(id));
    return action;
}

struct LookItem {
    int id;
    const char* text;
};

constexpr LookItem kLooks[] = {
    {210, "Windows &2000"}, {211, "Office &XP"},       {212, "&Windows XP"},   {213, "Office 200&3"},
    {214, "Visual Studio.NET 200&5"}, {215, "&Blue Style"}, {216, "B&lack Style"}, {217, "&Silver Style"},
    {218, "&Aqua Style"},
};

} // namespace

void CMainFrame::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    addCommand(file, QStringLiteral("&Save\tCtrl+S"), 57603);
    addCommand(file, QStringLiteral("Save &As..."), 57604);
    file->addSeparator();
    connect(addCommand(file, QStringLiteral("E&xit"), 57665), &QAction::triggered, this, &QWidget::close);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    QMenu* panes = view->addMenu(QStringLiteral("&Toolbars and Docking Windows"));
    panes->setObjectName(QStringLiteral("panesMenu"));
    // Filled when opened, so toolbars and panes made after the menu are listed too.
    connect(panes, &QMenu::aboutToShow, this, [this, panes] {
        panes->clear();
        for (QToolBar* toolBar : findChildren<QToolBar*>())
            panes->addAction(toolBar->toggleViewAction());
        for (QDockWidget* pane : findChildren<QDockWidget*>())
            panes->addAction(pane->toggleViewAction());
    });
    QAction* statusBarAction = addCommand(view, QStringLiteral("&Status Bar"), 59393);
    statusBarAction->setCheckable(true);
    statusBarAction->setChecked(true);
    connect(statusBarAction, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });

    QMenu* looks = view->addMenu(QStringLiteral("&Application Look"));
    QMenu* office2007 = nullptr;
    auto* group = new QActionGroup(this);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const LookItem& look : kLooks) {
        QMenu* target = looks;
        if (look.id >= 215) {
            if (office2007 == nullptr)
                office2007 = looks->addMenu(QStringLiteral("Office 200&7"));
            target = office2007;
        }
        QAction* action = addCommand(target, QString::fromLatin1(look.text), look.id);
        action->setCheckable(true);
        action->setChecked(look.id == m_nAppLook);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = look.id] { OnApplicationLook(id); });
    }

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    addCommand(help, QStringLiteral("&About Tessellwright..."), 57664);
}

void CMainFrame::CreateToolBar()
{
    m_pToolBar = addToolBar(QStringLiteral("Standard"));
    m_pToolBar->setObjectName(QStringLiteral("standardToolBar"));
}

void CMainFrame::OnApplicationLook(int id)
{
    m_nAppLook = id;
    QSettings profile(ProfileOrganization(), ProfileApplication());
    profile.setValue(QStringLiteral("Workspace/ApplicationLook"), id);
}
