#pragma once

#include "logging/LogPane.h"

#include <QDockWidget>
#include <QListWidget>

// The list inside the output pane: one item per log entry, newest last.
class COutputList : public QListWidget {
    Q_OBJECT
public:
    explicit COutputList(QWidget* parent = nullptr);
    void AddLine(const QString& line);
};

// The dockable output pane "Output" that mirrors the log. Owned by the main frame.
class CLogWnd : public QDockWidget, public LogPane {
    Q_OBJECT
public:
    explicit CLogWnd(const QString& caption, QWidget* parent = nullptr);

    bool isPaneReady() const override;
    void AddLine(const QString& line) override;
    COutputList* list() const { return m_list; }

private:
    COutputList* m_list;
};
