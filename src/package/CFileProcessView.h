#pragma once

#include <QWidget>

class CMainFrame;

// The package form above the device list: package type, Start/Stop toggle, browse button and
// the package path. Owned by the main frame's inner splitter.
class CFileProcessView : public QWidget {
    Q_OBJECT
public:
    explicit CFileProcessView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CFileProcessView() override;

    void OnInitialUpdate();
    // The window is going away: runs once, in the main frame's shutdown order.
    void OnDestroy();

private:
    CMainFrame* m_pFrame;
};
