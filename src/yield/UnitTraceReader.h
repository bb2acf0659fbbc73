#pragma once

#include "yield/UnitTrace.h"

#include <QObject>

#include <memory>

// Looks a unit up on a thread of its own, so a line server that stopped answering never holds
// the window. One look-up at a time: one asked for while another runs waits, and replaces any
// other still waiting. Owned by the Find Unit dialog; its functions are for the GUI thread. Going
// away cuts what waits on the server and waits 2 s at most; a reader still connecting then
// finishes on its own, with the state it shares kept alive by it.
class UnitTraceReader : public QObject {
    Q_OBJECT
public:
    explicit UnitTraceReader(YieldSourceOptions source, QObject* parent = nullptr);
    ~UnitTraceReader() override;

    void request(const QString& identity);
    bool busy() const { return m_bBusy; }

signals:
    void found(const UnitTrace::Lookup& lookup);

private:
    struct Shared;

    void startNext();
    void deliver();

    YieldSourceOptions m_source;
    // GUI thread only.
    bool m_bBusy = false;
    QString m_strNext;
    bool m_bWaiting = false;
    std::shared_ptr<Shared> m_shared;
};
