#pragma once

#include "package/RunControl.h"
#include "session/DownloadSession.h"

#include <QPointer>
#include <QWidget>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShortcut;
class Station;

// The package form above the device list: package type, Start/Stop toggle, browse button, the
// package path and, while a Start is under way, its step and progress. A view of the download
// session: it shows, asks and forwards; the run itself is the session's. Owned by the main
// frame's inner splitter; the target gets every "PlatformInfo.ini" of a checked package (event
// 1027).
class CFileProcessView : public QWidget {
    Q_OBJECT
public:
    CFileProcessView(DownloadSession& session, QObject* platformInfoTarget, QWidget* parent = nullptr);
    ~CFileProcessView() override;

    void OnInitialUpdate();
    // The window is going away: the session's close order runs, and what stopping the engine
    // said is shown.
    void OnDestroy();

    // The toggle (also F5 anywhere in the main window): Start, or Stop of a run or of a Start
    // under way.
    void OnStartStop();
    void OnBrowse();
    void OnBlfPackage();
    void OnFbfPackage();
    // Enables and pictures the controls after the run state.
    void RefreshControls();
    // Asks the operator for the work order and batch of the next runs, prefilled with the
    // station's, and keeps them; false when the operator cancelled. Refused while a Start is
    // under way: that Start has already taken its work order.
    bool AskWorkOrder();

    const RunControl& Run() const { return m_session.run(); }
    // A run is going or a Start is under way: nothing may reload the package form.
    bool IsRunBusy() const { return m_session.busy(); }
    // A Start is under way: it ends by itself, or with a press of the toggle.
    bool IsStarting() const { return m_session.starting(); }
    // The settings file pins this station to one package (Locked_Sha256).
    bool IsPackageLocked() const { return !m_strLockedSha256.trimmed().isEmpty(); }

    static QString PackageFilter();

signals:
    // The station's work order or batch was set anew.
    void workOrderChanged();

private:
    void CreateControls();
    void ReadLock();
    void ApplyColours();
    void UpdateControlsFromMembers();
    void UpdateMembersFromControls();
    void Start();
    void Stop();
    void OnStartEnded(const PackageMessage& refused);
    void ShowStep();
    void Show(const PackageMessage& message);

    DownloadSession& m_session;
    Station& m_station;
    QPointer<QObject> m_pPlatformInfoTarget;
    QString m_strLockedSha256;

    QGroupBox* m_pTypeGroup = nullptr;
    QRadioButton* m_pBlfRadio = nullptr;
    QRadioButton* m_pFbfRadio = nullptr;
    QPushButton* m_pStartButton = nullptr;
    QPushButton* m_pBrowseButton = nullptr;
    QPlainTextEdit* m_pPathEdit = nullptr;
    QShortcut* m_pStartShortcut = nullptr;
    QLabel* m_pStepLabel = nullptr;
    QProgressBar* m_pStepBar = nullptr;
};
