#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolBar;
class ToolBarSet;

// The toolbar customisation of command 126: which toolbars show, new, renamed and deleted user
// toolbars, and which command buttons the chosen toolbar carries. The commands are those of
// the menus and the toolbars. Modeless, as the frame opens it; every change takes effect at once.
class ToolBarCustomizeDialog : public QDialog {
    Q_OBJECT
public:
    ToolBarCustomizeDialog(ToolBarSet* toolBars, QWidget* parent = nullptr);

    QToolBar* selectedToolBar() const;
    void selectToolBar(const QToolBar* toolBar);

public slots:
    // The name comes from the name field; blank names and an eleventh toolbar are refused.
    void newToolBar();
    void renameToolBar();
    void deleteToolBar();

private:
    void fillToolBars();
    void fillCommands();
    void updateButtons();
    void toolBarItemChanged(QListWidgetItem* item);
    void commandItemChanged(QListWidgetItem* item);

    ToolBarSet* m_toolBars;
    QListWidget* m_toolBarList;
    QLineEdit* m_nameEdit;
    QPushButton* m_newButton;
    QPushButton* m_renameButton;
    QPushButton* m_deleteButton;
    QListWidget* m_commandList;
    bool m_filling = false;
};
