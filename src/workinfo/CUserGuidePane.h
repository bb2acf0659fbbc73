#pragma once

#include <QDockWidget>
#include <QTextBrowser>

class CMainFrame;

// Shows the operator's guide named in the settings file.
class CUserGuideView : public QTextBrowser {
    Q_OBJECT
public:
    explicit CUserGuideView(CMainFrame* frame, QWidget* parent = nullptr);
    void OnInitialUpdate();

private:
    CMainFrame* m_pFrame;
};

// The dockable pane "UserGuide" holding the guide view. Owned by the main frame.
class CUserGuidePane : public QDockWidget {
    Q_OBJECT
public:
    CUserGuidePane(CMainFrame* frame, const QString& caption, QWidget* parent = nullptr);
    CUserGuideView* view() const { return m_pView; }

private:
    CUserGuideView* m_pView;
};
