#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QMainWindow;
class QSettings;
class QToolBar;

// The frame's toolbars: the standard one and up to ten the operator makes, which buttons each
// shows, and their keeping in the registry profile. Every toolbar ends with the "Customize..."
// button. Owned by the main frame.
class ToolBarSet : public QObject {
    Q_OBJECT
public:
    static constexpr int kStandardToolBarId = 59392;
    static constexpr int kFirstUserToolBarId = 59432;
    static constexpr int kUserToolBarCount = 10;

    ToolBarSet(QMainWindow* frame, QAction* customizeAction);

    // The commands a toolbar may carry, in the order their buttons stand.
    void setCommands(const QList<QAction*>& commands);
    const QList<QAction*>& commands() const { return m_commands; }
    QAction* command(int id) const;

    QToolBar* createStandardToolBar(const QString& title, const QList<int>& buttons);
    QToolBar* standardToolBar() const { return m_standard; }
    // The standard toolbar first, then the user toolbars by identifier.
    QList<QToolBar*> toolBars() const;
    QToolBar* toolBar(int id) const;
    static int toolBarId(const QToolBar* toolBar);
    static bool isUserToolBar(const QToolBar* toolBar);

    // Null when all ten identifiers are taken or the name is blank.
    QToolBar* createUserToolBar(const QString& name);
    bool renameUserToolBar(QToolBar* toolBar, const QString& name);
    bool deleteUserToolBar(QToolBar* toolBar);

    // The commands whose buttons the toolbar shows, without the "Customize..." button.
    QList<int> buttons(const QToolBar* toolBar) const;
    bool hasButton(const QToolBar* toolBar, int command) const;
    void setButtonShown(QToolBar* toolBar, int command, bool shown);

    // Keeps the user toolbars and every toolbar's buttons; positions and visibility are the
    // frame's saved state. Restore runs before that state is restored, so the user toolbars
    // exist by then.
    void save(QSettings& profile) const;
    void restore(QSettings& profile);

signals:
    void toolBarsChanged();

private:
    QToolBar* makeToolBar(int id, const QString& title);
    void setButtons(QToolBar* toolBar, const QList<int>& buttons);

    QMainWindow* m_frame;
    QAction* m_customize;
    QList<QAction*> m_commands;
    QToolBar* m_standard = nullptr;
    QList<QToolBar*> m_userToolBars;
};
