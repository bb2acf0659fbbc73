#pragma once

#include "package/RunControl.h"

#include <QWidget>

class CMainFrame;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QShortcut;

// The package form above the device list: package type, Start/Stop toggle, browse button and
// the package path. It shows, asks and forwards; the run itself lives in RunControl. Owned by
// the main frame's inner splitter.
class CFileProcessView : public QWidget {
    Q_OBJECT
public:
    explicit CFileProcessView(CMainFrame* frame, QWidget* parent = nullptr);
    ~CFileProcessView() override;

    void OnInitialUpdate();
    // The window is going away: runs once, in the main frame's shutdown order.
    void OnDestroy();

    // The toggle (also F5 anywhere in the main window).
    void OnStartStop();
    void OnBrowse();
    void OnBlfPackage();
    void OnFbfPackage();
    // Enables and pictures the controls after the run state.
    void RefreshControls();

    const RunControl& Run() const { return m_run; }

    static QString PackageFilter();

private:
    void CreateControls();
    void ApplyColours();
    void UpdateControlsFromMembers();
    void UpdateMembersFromControls();
    void Start();
    void Stop();
    void Show(const PackageMessage& message);

    CMainFrame* m_pFrame;
    RunControl m_run;
    bool m_bDestroyed = false;

    QGroupBox* m_pTypeGroup = nullptr;
    QRadioButton* m_pBlfRadio = nullptr;
    QRadioButton* m_pFbfRadio = nullptr;
    QPushButton* m_pStartButton = nullptr;
    QPushButton* m_pBrowseButton = nullptr;
    QPlainTextEdit* m_pPathEdit = nullptr;
    QShortcut* m_pStartShortcut = nullptr;
};
