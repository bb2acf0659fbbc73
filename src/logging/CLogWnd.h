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
    // The pane keeps the newest entries only, so a storm of them cannot fill memory; the log file
    // keeps every one. Once kTrimLines more than kMaxLines are held, the oldest kTrimLines go in
    // one step, as removing them one by one would move the whole list for every new line.
    static constexpr int kMaxLines = 100000;
    static constexpr int kTrimLines = 10000;

    explicit COutputList(QWidget* parent = nullptr);

    // Appends the text unchanged as one item and widens the horizontal extent when the text is the
    // widest yet. The newest item is selected and scrolled into view once the list has its turn,
    // before it paints: both lay the whole list out again, so doing them for every line made a
    // storm of entries cost as much per line as the list is long.
    void AddLine(const QString& line);
    // Selects and shows the newest item now rather than at the list's next turn.
    void ShowNewestLine();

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
    bool m_bShowNewestPending = false;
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
