#pragma once

#include "logging/LogPane.h"

#include <QDockWidget>
#include <QListWidget>

class QMenu;

// The list inside the output pane: one item per log entry, newest last. Its context menu clears
// it or saves it to a text file.
class COutputList : public QListWidget {
    Q_OBJECT
public:
    explicit COutputList(QWidget* parent = nullptr);

    // Appends the text unchanged as one item, widens the horizontal extent when the text is the
    // widest yet, and selects and shows the new item.
    void AddLine(const QString& line);

    // The widest line met so far in pixels; it only grows, also across Clear.
    int WidestWidth() const { return m_nMaxWidth; }
    // How far the list scrolls sideways: the widest width plus 3, or 0 before the first line.
    int HorizontalExtent() const { return m_nMaxWidth > 0 ? m_nMaxWidth + 3 : 0; }

    // The context menu, owned by the caller: "&Clear" and "Save to File".
    QMenu* CreateContextMenu(QWidget* parent);

    void OnEditClear();
    void OnSaveToFile();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int m_nMaxWidth = 0;
};

// The dockable output pane "Output" that mirrors the log. Owned by the main frame.
class CLogWnd : public QDockWidget, public LogPane {
    Q_OBJECT
public:
    explicit CLogWnd(const QString& caption, QWidget* parent = nullptr);

    // Not ready once the operator has closed it (a closed dock is hidden).
    bool isPaneReady() const override;
    void AddLine(const QString& line) override;
    COutputList* list() const { return m_list; }

private:
    COutputList* m_list;
};
