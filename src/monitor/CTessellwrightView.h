#pragma once

#include <QTableWidget>

class CMainFrame;

// The device list: one row per device, fed by the engine's reports (event 1025). Owned by the
// main frame's inner splitter.
class CTessellwrightView : public QTableWidget {
    Q_OBJECT
public:
    explicit CTessellwrightView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CTessellwrightView() override;

    void OnInitialUpdate();
    // The window is going away: runs once, in the main frame's shutdown order.
    void OnDestroy();

protected:
    void customEvent(QEvent* event) override;

private:
    CMainFrame* m_pFrame;
};
