#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the main thread, so a terminated program closes its
// window as the operator would and runs the whole shutdown order. Qt Core only: a headless run
// ends on the same signals.
class SignalHandler : public QObject {
    Q_OBJECT
public:
    explicit SignalHandler(QObject* parent = nullptr);
    ~SignalHandler() override;

    // The last signal that asked for the end (SIGTERM or SIGINT), 0 before any.
    int lastSignal() const { return m_nLastSignal; }

signals:
    void terminationRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_nLastSignal = 0;
};
