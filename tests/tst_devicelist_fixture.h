#pragma once

// A device list inside a real main frame, with the settings in memory, a clock the test sets,
// the log and the totals events recorded, and the working directory in a temporary folder.

#include "app/CMainFrame.h"
#include "core/SettingsStore.h"
#include "monitor/CTessellwrightView.h"
#include "monitor/DeviceReportEvent.h"
#include "package/EngineCallback.h"
#include "support/BoardSupport.h"
#include "support/TestSupport.h"
#include "workinfo/CWorkInfoView.h"
#include "workinfo/WorkInfoEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

// Counts the totals events the list posts to the work-information view.
class TotalsRecorder : public QObject {
public:
    QList<QPair<int, int>> totals;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == TotalsEvent::kType) {
            auto* t = static_cast<TotalsEvent*>(event);
            totals.append({t->downloadCount(), t->successCount()});
        }
        return false;
    }
};

class ViewFixture {
public:
    explicit ViewFixture(const MemorySettings::Values& stored = {}) : settings(stored)
    {
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        app.linkEngine();
        frame = std::make_unique<CMainFrame>();
        frame->Create();
        view = frame->GetDeviceView();
        view->SetSettingsStore(std::make_unique<MemorySettings>(&settings));
        view->SetClock([this] { return now; });
        view->SetLogSink([this](int device, const QString& text) { log.append({device, text}); });
        frame->GetWorkInfoView()->installEventFilter(&recorder);
        view->OnInitialUpdate();
    }
    ~ViewFixture()
    {
        frame.reset();
        QDir::setCurrent(m_oldCwd);
    }

    // Hands the report over as the engine does, lets the list take it and shows its changes at
    // once (the list itself shows them after the batch of reports).
    void post(const DeviceStatusRecord& record)
    {
        EngineCallback(view, 7, &record);
        view->DrainReports(-1);
        view->UpdateRows();
        QCoreApplication::sendPostedEvents(frame->GetWorkInfoView(), TotalsEvent::kType);
    }
    void post(int stage, int state, const QString& address, const QString& message = QString(), int value = 0,
              int64_t startTime = 0)
    {
        post(makeRecord(stage, state, address, message, value, startTime));
    }

    QString cell(int row, int column) const
    {
        QTableWidgetItem* item = view->item(row, column);
        return item != nullptr ? item->text() : QStringLiteral("<none>");
    }

    QTemporaryDir workDir;
    TestAppFolder app;
    RecordingMessageService messages;
    MemorySettings::Values settings;
    std::unique_ptr<CMainFrame> frame;
    CTessellwrightView* view = nullptr;
    TotalsRecorder recorder;
    QList<QPair<int, QString>> log;
    int64_t now = 1'700'000'000;

private:
    QString m_oldCwd;
};
