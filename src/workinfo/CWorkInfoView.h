#pragma once

#include <QWidget>

class CMainFrame;

// The work-information column on the left: user, station, product, totals and the package's
// platform information. Owned by the main frame's outer splitter.
class CWorkInfoView : public QWidget {
    Q_OBJECT
public:
    explicit CWorkInfoView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CWorkInfoView() override;

    void OnInitialUpdate();
    // The window is going away: runs once, in the main frame's shutdown order.
    void OnDestroy();

private:
    CMainFrame* m_pFrame;
};
