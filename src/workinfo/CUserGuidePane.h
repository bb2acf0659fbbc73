#pragma once

#include <QDockWidget>
#include <QTextBrowser>

#include <functional>

class QAction;
class QTextDocument;
class Station;

// Shows the operator's guide that "UserGuideDoc" in the settings file names. Owned by its pane.
class CUserGuideView : public QTextBrowser {
    Q_OBJECT
public:
    // Hands the shown document to whatever prints it.
    using PrintRoute = std::function<void(QTextDocument*)>;

    explicit CUserGuideView(Station& station, QWidget* parent = nullptr);
    // Reads the setting and opens the document; a later call opens it afresh. A settings file
    // without the key (a first start) is given the guide in the system's language first.
    void OnInitialUpdate();
    // The print command (Ctrl+P while the guide has the focus).
    void OnFilePrint();

    // The path last opened; an empty setting leaves it as it was.
    QString GetDocumentPath() const { return m_strDocPath; }
    QAction* GetPrintAction() const { return m_pPrintAction; }
    // Replaces the print dialog; tests use it so that no modal dialog ever opens.
    void SetPrintRoute(PrintRoute route) { m_printRoute = std::move(route); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Navigate(const QString& path);
    void PrintThroughDialog(QTextDocument* document);

    Station& m_station;
    QString m_strDocPath;
    QAction* m_pPrintAction;
    PrintRoute m_printRoute;
};

// The dockable pane "UserGuide" holding the guide view. Owned by the main frame.
class CUserGuidePane : public QDockWidget {
    Q_OBJECT
public:
    CUserGuidePane(Station& station, const QString& caption, QWidget* parent = nullptr);
    CUserGuideView* view() const { return m_pView; }

private:
    CUserGuideView* m_pView;
};
