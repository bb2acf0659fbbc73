#pragma once

#include "package/RunControl.h"

#include <QPointer>
#include <QWidget>

class CTessellwrightView;
class EngineLibrary;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QShortcut;
class Station;

// The package form above the device list: package type, Start/Stop toggle, browse button and
// the package path. It shows, asks and forwards; the run itself lives in RunControl. Owned by
// the main frame's inner splitter; the device list it is given is the engine's context, and the
// target gets every "PlatformInfo.ini" of a checked package (event 1027).
class CFileProcessView : public QWidget {
    Q_OBJECT
public:
    CFileProcessView(Station& station, CTessellwrightView* devices, QObject* platformInfoTarget,
                     QWidget* parent = nullptr);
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
    // A run is going or a Start is under way: nothing may reload the package form.
    bool IsRunBusy() const { return m_run.running() || m_run.starting(); }
    // The settings file pins this station to one package (Locked_Sha256).
    bool IsPackageLocked() const { return !m_strLockedSha256.trimmed().isEmpty(); }

    // Whether an input event stamped with this time was made while the last Start was under
    // way. Input stamps count milliseconds of the monotonic clock, wrapping at 32 bits.
    bool MadeDuringStart(quint64 inputTimestamp) const;

    static QString PackageFilter();

signals:
    // After every Start: the running package's SHA-256 (hex), or empty when nothing runs.
    void packageFingerprintChanged(const QString& sha256Hex);
    // After every Start, with the engine library it tried to load (loaded or not).
    void engineLibraryLoaded(const EngineLibrary* library);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void ReadLock();
    void OnStartShortcut();
    void ApplyColours();
    void UpdateControlsFromMembers();
    void UpdateMembersFromControls();
    void Start();
    void Stop();
    void Show(const PackageMessage& message);

    Station& m_station;
    QPointer<CTessellwrightView> m_pDevices;
    QPointer<QObject> m_pPlatformInfoTarget;
    RunControl m_run;
    bool m_bDestroyed = false;
    QString m_strLockedSha256;
    // The monotonic time span of the last Start, in milliseconds; equal while none ran.
    qint64 m_startBeganMs = 0;
    qint64 m_startFinishedMs = 0;
    // The F5 that is about to activate the shortcut was pressed while Start was under way.
    bool m_bStaleShortcut = false;

    QGroupBox* m_pTypeGroup = nullptr;
    QRadioButton* m_pBlfRadio = nullptr;
    QRadioButton* m_pFbfRadio = nullptr;
    QPushButton* m_pStartButton = nullptr;
    QPushButton* m_pBrowseButton = nullptr;
    QPlainTextEdit* m_pPathEdit = nullptr;
    QShortcut* m_pStartShortcut = nullptr;
};
