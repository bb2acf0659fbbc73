#pragma once

// A device list in a window of its own, wired to a Station as the main frame wires it, with the
// settings in memory, a clock the test sets, the log and the totals events recorded, and the
// working directory in a temporary folder.

#include "core/SettingsStore.h"
#include "engine/DeviceReportEvent.h"
#include "engine/EngineCallback.h"
#include "monitor/CTessellwrightView.h"
#include "session/Station.h"
#include "support/BoardSupport.h"
#include "support/TestSupport.h"
#include "workinfo/WorkInfoEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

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
        frame = std::make_unique<QWidget>();
        frame->setObjectName(QStringLiteral("deviceListWindow"));
        session = std::make_unique<DownloadSession>(station);
        view = new CTessellwrightView(*session, &workInfo, frame.get());
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        view->SetSettingsStore(std::make_unique<MemorySettings>(&settings));
        view->SetClock([this] { return now; });
        view->SetLogSink([this](int device, const QString& text) { log.append({device, text}); });
        workInfo.installEventFilter(&recorder);
        view->OnInitialUpdate();
    }
    ~ViewFixture()
    {
        shutdown();
        QDir::setCurrent(m_oldCwd);
    }

    // As the main frame's shutdown order: the list writes its settings and statistics line, then
    // goes with its window.
    void shutdown()
    {
        if (!frame)
            return;
        view->OnDestroy();
        frame.reset();
        view = nullptr;
    }

    // Hands the report over as the engine does, lets the list take it and shows its changes at
    // once (the list itself shows them after the batch of reports).
    void post(const DeviceStatusRecord& record)
    {
        EngineCallback(session.get(), 7, &record);
        view->DrainReports(-1);
        view->UpdateRows();
        QCoreApplication::sendPostedEvents(&workInfo, TotalsEvent::kType);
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
    Station station;
    // Stands in for the work-information view: the target of the totals (event 1026).
    QObject workInfo;
    TotalsRecorder recorder;
    std::unique_ptr<DownloadSession> session;
    std::unique_ptr<QWidget> frame;
    CTessellwrightView* view = nullptr;
    QList<QPair<int, QString>> log;
    int64_t now = 1'700'000'000;

private:
    QString m_oldCwd;
};
