/*
 * Shows two check lists, toolbars and commands, and hands each tick straight to the ToolBarSet,
 * which holds the real state. Rows carry an identifier in Qt::UserRole, so the chosen toolbar is
 * looked up afresh in the set whenever it is needed. After a toolbar is made, renamed or deleted
 * the toolbar list is rebuilt from the set. Filling a list fires the same signals as the
 * operator's clicks, so m_filling is raised meanwhile and the handlers return at once.
 */
#include "app/ToolBarCustomizeDialog.h"

#include "app/ToolBarSet.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// "&Save\tCtrl+S" reads "Save" in the list.
QString plainText(const QAction* action)
{
    QString text = action->text().section(QLatin1Char('\t'), 0, 0);
    // Drops the mnemonic marks but keeps a literal ampersand: in "Cut && Paste" the first "&"
    // stands before another and stays, the second goes, which leaves "Cut & Paste".
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

} // namespace

ToolBarCustomizeDialog::ToolBarCustomizeDialog(ToolBarSet* toolBars, QWidget* parent)
    : QDialog(parent), m_toolBars(toolBars), m_toolBarList(new QListWidget(this)), m_nameEdit(new QLineEdit(this)),
      m_newButton(new QPushButton(QStringLiteral("&New"), this)),
      m_renameButton(new QPushButton(QStringLiteral("&Rename"), this)),
      m_deleteButton(new QPushButton(QStringLiteral("&Delete"), this)), m_commandList(new QListWidget(this))
{
    setObjectName(QStringLiteral("toolBarCustomizeDialog"));
    setWindowTitle(QStringLiteral("Customize"));
    m_toolBarList->setObjectName(QStringLiteral("toolBarList"));
    m_nameEdit->setObjectName(QStringLiteral("toolBarNameEdit"));
    m_newButton->setObjectName(QStringLiteral("newToolBarButton"));
    m_renameButton->setObjectName(QStringLiteral("renameToolBarButton"));
    m_deleteButton->setObjectName(QStringLiteral("deleteToolBarButton"));
    m_commandList->setObjectName(QStringLiteral("commandList"));

    auto* toolBarBox = new QGroupBox(QStringLiteral("Toolbars:"), this);
    auto* toolBarLayout = new QGridLayout(toolBarBox);
    toolBarLayout->addWidget(m_toolBarList, 0, 0, 4, 1);
    toolBarLayout->addWidget(m_newButton, 0, 1);
    toolBarLayout->addWidget(m_renameButton, 1, 1);
    toolBarLayout->addWidget(m_deleteButton, 2, 1);
    toolBarLayout->addWidget(new QLabel(QStringLiteral("Toolbar name:"), toolBarBox), 4, 0, 1, 2);
    toolBarLayout->addWidget(m_nameEdit, 5, 0, 1, 2);

    auto* commandBox = new QGroupBox(QStringLiteral("Commands:"), this);
    auto* commandLayout = new QVBoxLayout(commandBox);
    commandLayout->addWidget(m_commandList);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("customizeButtonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout;
    lists->addWidget(toolBarBox);
    lists->addWidget(commandBox);
    layout->addLayout(lists);
    layout->addWidget(buttons);

    connect(m_newButton, &QPushButton::clicked, this, &ToolBarCustomizeDialog::newToolBar);
    connect(m_renameButton, &QPushButton::clicked, this, &ToolBarCustomizeDialog::renameToolBar);
    connect(m_deleteButton, &QPushButton::clicked, this, &ToolBarCustomizeDialog::deleteToolBar);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &ToolBarCustomizeDialog::updateButtons);
    connect(m_toolBarList, &QListWidget::currentRowChanged, this, [this] {
        if (m_filling)
            return;
        // The name field follows only user toolbars; on the standard one, a name typed for a new
        // toolbar stays.
        if (QToolBar* toolBar = selectedToolBar(); toolBar != nullptr && ToolBarSet::isUserToolBar(toolBar))
            m_nameEdit->setText(toolBar->windowTitle());
        fillCommands();
        updateButtons();
    });
    connect(m_toolBarList, &QListWidget::itemChanged, this, &ToolBarCustomizeDialog::toolBarItemChanged);
    connect(m_commandList, &QListWidget::itemChanged, this, &ToolBarCustomizeDialog::commandItemChanged);

    fillToolBars();
    m_toolBarList->setCurrentRow(0);
    // With no toolbars there is no row to change to and the row handler does not run; these two
    // calls still list the commands and set the buttons.
    fillCommands();
    updateButtons();
}

// Null without a current row, and also when the set no longer knows the row's identifier, as
// between a deletion and the refill.
QToolBar* ToolBarCustomizeDialog::selectedToolBar() const
{
    const QListWidgetItem* item = m_toolBarList->currentItem();
    return item != nullptr ? m_toolBars->toolBar(item->data(Qt::UserRole).toInt()) : nullptr;
}

// Runs outside m_filling, so a change of row also refills the commands; a toolbar that is not
// listed leaves the selection alone.
void ToolBarCustomizeDialog::selectToolBar(const QToolBar* toolBar)
{
    const int id = ToolBarSet::toolBarId(toolBar);
    for (int row = 0; row < m_toolBarList->count(); ++row) {
        if (m_toolBarList->item(row)->data(Qt::UserRole).toInt() == id)
            m_toolBarList->setCurrentRow(row);
    }
}

void ToolBarCustomizeDialog::fillToolBars()
{
    // Read before clear() drops the selection; 0, for none, matches no row.
    const int current = ToolBarSet::toolBarId(selectedToolBar());
    m_filling = true;
    m_toolBarList->clear();
    for (QToolBar* toolBar : m_toolBars->toolBars()) {
        auto* item = new QListWidgetItem(toolBar->windowTitle(), m_toolBarList);
        item->setData(Qt::UserRole, ToolBarSet::toolBarId(toolBar));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // isHidden() is the toolbar's own state, so a toolbar does not lose its tick merely
        // because the frame is not shown.
        item->setCheckState(toolBar->isHidden() ? Qt::Unchecked : Qt::Checked);
        if (ToolBarSet::toolBarId(toolBar) == current)
            m_toolBarList->setCurrentItem(item);
    }
    m_filling = false;
    // Comes after m_filling is lowered, so that falling back to the first row runs the handler and
    // refills the commands.
    if (m_toolBarList->currentItem() == nullptr)
        m_toolBarList->setCurrentRow(0);
}

void ToolBarCustomizeDialog::fillCommands()
{
    const QToolBar* toolBar = selectedToolBar();
    m_filling = true;
    m_commandList->clear();
    for (QAction* action : m_toolBars->commands()) {
        auto* item = new QListWidgetItem(action->icon(), plainText(action), m_commandList);
        const int id = action->data().toInt();
        item->setData(Qt::UserRole, id);
        // Without a chosen toolbar the commands stay listed but disabled, so no tick can be set
        // that belongs to no toolbar.
        item->setFlags(toolBar != nullptr ? item->flags() | Qt::ItemIsUserCheckable
                                          : item->flags() & ~Qt::ItemIsEnabled);
        // hasButton() reads the toolbar's actions, so the null test must come first.
        item->setCheckState(toolBar != nullptr && m_toolBars->hasButton(toolBar, id) ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
}

void ToolBarCustomizeDialog::updateButtons()
{
    const QToolBar* toolBar = selectedToolBar();
    const bool named = !m_nameEdit->text().trimmed().isEmpty();
    // The standard toolbar is in the list too and is taken off: with all ten user toolbars 11 - 1
    // = 10 is not below 10, and New is disabled.
    const bool roomLeft = m_toolBars->toolBars().size() - 1 < ToolBarSet::kUserToolBarCount;
    m_newButton->setEnabled(named && roomLeft);
    m_renameButton->setEnabled(named && ToolBarSet::isUserToolBar(toolBar));
    m_deleteButton->setEnabled(ToolBarSet::isUserToolBar(toolBar));
}

void ToolBarCustomizeDialog::toolBarItemChanged(QListWidgetItem* item)
{
    if (m_filling)
        return;
    if (QToolBar* toolBar = m_toolBars->toolBar(item->data(Qt::UserRole).toInt()))
        toolBar->setVisible(item->checkState() == Qt::Checked);
}

void ToolBarCustomizeDialog::commandItemChanged(QListWidgetItem* item)
{
    if (m_filling)
        return;
    m_toolBars->setButtonShown(selectedToolBar(), item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
}

void ToolBarCustomizeDialog::newToolBar()
{
    // The set trims the name and gives null for a blank one or when no identifier is free; the
    // lists then stay as they are.
    QToolBar* created = m_toolBars->createUserToolBar(m_nameEdit->text());
    if (created == nullptr)
        return;
    fillToolBars();
    selectToolBar(created);
    updateButtons();
}

void ToolBarCustomizeDialog::renameToolBar()
{
    if (!m_toolBars->renameUserToolBar(selectedToolBar(), m_nameEdit->text()))
        return;
    // Finds the toolbar again by its identifier, which a rename keeps; its buttons are the same,
    // so the commands are not refilled.
    fillToolBars();
    updateButtons();
}

void ToolBarCustomizeDialog::deleteToolBar()
{
    if (!m_toolBars->deleteUserToolBar(selectedToolBar()))
        return;
    // Leaves no selection to bring back, so fillToolBars() ends on the first row.
    m_toolBarList->setCurrentRow(-1);
    fillToolBars();
    fillCommands();
    updateButtons();
}
