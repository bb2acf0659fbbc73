/*
 * Builds the frame's toolbars and places their buttons by one ordered command list. A toolbar is
 * known by the number in a dynamic property, a command by the number in its action's data, and the
 * profile stores these numbers and the toolbar names. Command buttons come and go through
 * setButtonShown(), which drops numbers without a command, so setCommands() has to run before the
 * standard toolbar is made or a profile restored. Making, renaming or deleting a user toolbar and
 * restoring emit toolBarsChanged(); a change of buttons does not.
 */
#include "app/ToolBarSet.h"

#include <QAction>
#include <QMainWindow>
#include <QSettings>
#include <QToolBar>

#include <algorithm>

namespace {

const char kToolBarIdProperty[] = "toolBarId";

QString toolBarKey(int id, const char* field)
{
    // For example "ToolBar-59432/Buttons"; the slash makes each toolbar a group of its own in
    // QSettings.
    return QStringLiteral("ToolBar-%1/%2").arg(id).arg(QString::fromLatin1(field));
}

} // namespace

ToolBarSet::ToolBarSet(QMainWindow* frame, QAction* customizeAction)
    : QObject(frame), m_frame(frame), m_customize(customizeAction)
{
    setObjectName(QStringLiteral("toolBarSet"));
}

void ToolBarSet::setCommands(const QList<QAction*>& commands)
{
    m_commands = commands;
}

QAction* ToolBarSet::command(int id) const
{
    for (QAction* action : m_commands) {
        if (action->data().toInt() == id)
            return action;
    }
    return nullptr;
}

QToolBar* ToolBarSet::makeToolBar(int id, const QString& title)
{
    auto* toolBar = new QToolBar(title, m_frame);
    toolBar->setProperty(kToolBarIdProperty, id);
    // The saved frame state finds toolbars by object name.
    toolBar->setObjectName(id == kStandardToolBarId ? QStringLiteral("standardToolBar")
                                                    : QStringLiteral("userToolBar%1").arg(id));
    // First in, so that setButtonShown() has an action to insert the others in front of.
    toolBar->addAction(m_customize);
    m_frame->addToolBar(Qt::TopToolBarArea, toolBar);
    return toolBar;
}

QToolBar* ToolBarSet::createStandardToolBar(const QString& title, const QList<int>& buttons)
{
    m_standard = makeToolBar(kStandardToolBarId, title);
    setButtons(m_standard, buttons);
    return m_standard;
}

QList<QToolBar*> ToolBarSet::toolBars() const
{
    QList<QToolBar*> all;
    if (m_standard != nullptr)
        all.append(m_standard);
    all.append(m_userToolBars);
    return all;
}

QToolBar* ToolBarSet::toolBar(int id) const
{
    for (QToolBar* toolBar : toolBars()) {
        if (toolBarId(toolBar) == id)
            return toolBar;
    }
    return nullptr;
}

int ToolBarSet::toolBarId(const QToolBar* toolBar)
{
    return toolBar != nullptr ? toolBar->property(kToolBarIdProperty).toInt() : 0;
}

bool ToolBarSet::isUserToolBar(const QToolBar* toolBar)
{
    const int id = toolBarId(toolBar);
    // 59432 to 59441; the standard toolbar's 59392 and the 0 of a null toolbar lie below.
    return id >= kFirstUserToolBarId && id < kFirstUserToolBarId + kUserToolBarCount;
}

QToolBar* ToolBarSet::createUserToolBar(const QString& name)
{
    const QString title = name.trimmed();
    if (title.isEmpty())
        return nullptr;
    // Takes the lowest free identifier, so a gap is filled: with 59432 and 59434 in use the new
    // toolbar gets 59433, and the sort puts it between them.
    for (int id = kFirstUserToolBarId; id < kFirstUserToolBarId + kUserToolBarCount; ++id) {
        if (toolBar(id) != nullptr)
            continue;
        QToolBar* created = makeToolBar(id, title);
        m_userToolBars.append(created);
        std::sort(m_userToolBars.begin(), m_userToolBars.end(),
                  [](const QToolBar* a, const QToolBar* b) { return toolBarId(a) < toolBarId(b); });
        emit toolBarsChanged();
        return created;
    }
    return nullptr;
}

bool ToolBarSet::renameUserToolBar(QToolBar* toolBar, const QString& name)
{
    const QString title = name.trimmed();
    if (!isUserToolBar(toolBar) || !m_userToolBars.contains(toolBar) || title.isEmpty())
        return false;
    toolBar->setWindowTitle(title);
    emit toolBarsChanged();
    return true;
}

bool ToolBarSet::deleteUserToolBar(QToolBar* toolBar)
{
    // removeOne() both checks that the toolbar is in this set and takes it out, so listeners to
    // toolBarsChanged() no longer find it.
    if (!isUserToolBar(toolBar) || !m_userToolBars.removeOne(toolBar))
        return false;
    m_frame->removeToolBar(toolBar);
    // removeToolBar() only hides the widget and takes it from the layout. Deferred deletion keeps
    // pointers to it valid for callers still on the stack.
    toolBar->deleteLater();
    emit toolBarsChanged();
    return true;
}

QList<int> ToolBarSet::buttons(const QToolBar* toolBar) const
{
    QList<int> ids;
    for (QAction* action : toolBar->actions()) {
        if (action != m_customize)
            ids.append(action->data().toInt());
    }
    return ids;
}

bool ToolBarSet::hasButton(const QToolBar* toolBar, int command) const
{
    return buttons(toolBar).contains(command);
}

void ToolBarSet::setButtonShown(QToolBar* toolBar, int command, bool shown)
{
    QAction* action = this->command(command);
    // Nothing is done when the state already fits, so a command does not get a second button on a
    // toolbar.
    if (toolBar == nullptr || action == nullptr || hasButton(toolBar, command) == shown)
        return;
    if (!shown) {
        toolBar->removeAction(action);
        return;
    }
    // A button comes back at its place among the commands, before the "Customize..." button.
    const qsizetype rank = m_commands.indexOf(action);
    // With the commands of rank 0 and 3 shown, rank 2 stops at 3 and goes in before it: 0, 2, 3.
    // When none ranks higher it goes before "Customize...". This relies on the buttons present
    // standing in command order.
    QAction* before = m_customize;
    for (QAction* present : toolBar->actions()) {
        if (present != m_customize && m_commands.indexOf(present) > rank) {
            before = present;
            break;
        }
    }
    toolBar->insertAction(before, action);
}

void ToolBarSet::setButtons(QToolBar* toolBar, const QList<int>& buttons)
{
    for (int id : this->buttons(toolBar))
        setButtonShown(toolBar, id, false);
    // The order of the list does not matter, as each button finds its own place; repeats and
    // unknown numbers are skipped.
    for (int id : buttons)
        setButtonShown(toolBar, id, true);
}

void ToolBarSet::save(QSettings& profile) const
{
    QStringList userIds;
    for (QToolBar* toolBar : m_userToolBars)
        userIds.append(QString::number(toolBarId(toolBar)));
    // restore() makes only the user toolbars listed here, so entries a deleted toolbar left in the
    // profile are not read.
    profile.setValue(QStringLiteral("UserToolBars"), userIds);
    for (QToolBar* toolBar : toolBars()) {
        const int id = toolBarId(toolBar);
        QStringList ids;
        for (int button : buttons(toolBar))
            ids.append(QString::number(button));
        profile.setValue(toolBarKey(id, "Name"), toolBar->windowTitle());
        profile.setValue(toolBarKey(id, "Buttons"), ids);
    }
}

void ToolBarSet::restore(QSettings& profile)
{
    const auto storedButtons = [&profile](int id) {
        QList<int> ids;
        for (const QString& text : profile.value(toolBarKey(id, "Buttons")).toStringList())
            ids.append(text.toInt());
        return ids;
    };
    // The key test tells "never saved" from "saved with no buttons": the first keeps the buttons
    // the toolbar was made with, the second clears them.
    if (m_standard != nullptr && profile.contains(toolBarKey(kStandardToolBarId, "Buttons")))
        setButtons(m_standard, storedButtons(kStandardToolBarId));

    // An edited profile may hold anything: only identifiers of the user range, each once, and
    // only commands that exist are taken.
    for (const QString& text : profile.value(QStringLiteral("UserToolBars")).toStringList()) {
        bool ok = false;
        const int id = text.toInt(&ok);
        if (!ok || id < kFirstUserToolBarId || id >= kFirstUserToolBarId + kUserToolBarCount || toolBar(id) != nullptr)
            continue;
        QString name = profile.value(toolBarKey(id, "Name")).toString().trimmed();
        // Counted from one: 59434 - 59432 + 1 gives "Custom 3".
        if (name.isEmpty())
            name = QStringLiteral("Custom %1").arg(id - kFirstUserToolBarId + 1);
        // Not createUserToolBar(), which would choose the identifier itself and emit a signal per
        // toolbar. The append must precede the next turn, where toolBar(id) catches a repeated
        // identifier.
        QToolBar* created = makeToolBar(id, name);
        m_userToolBars.append(created);
        setButtons(created, storedButtons(id));
    }
    std::sort(m_userToolBars.begin(), m_userToolBars.end(),
              [](const QToolBar* a, const QToolBar* b) { return toolBarId(a) < toolBarId(b); });
    emit toolBarsChanged();
}
