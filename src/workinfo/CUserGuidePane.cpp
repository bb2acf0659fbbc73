#include "workinfo/CUserGuidePane.h"

#include "core/AppPaths.h"
#include "core/ProfileFile.h"
#include "session/Station.h"
#include "workinfo/UserGuidePath.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QUrl>

namespace {

bool HasKey(const QList<QPair<QString, QString>>& entries, const QString& key)
{
    for (const auto& entry : entries) {
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

CUserGuideView::CUserGuideView(Station& station, QWidget* parent)
    : QTextBrowser(parent), m_station(station), m_pPrintAction(new QAction(QStringLiteral("&Print..."), this))
{
    setObjectName(QStringLiteral("userGuideView"));
    m_pPrintAction->setObjectName(QStringLiteral("userGuidePrintAction"));
    m_pPrintAction->setShortcut(QKeySequence::Print);
    // The command reaches this view only while it, or a child of it, has the focus.
    m_pPrintAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_pPrintAction);
    connect(m_pPrintAction, &QAction::triggered, this, &CUserGuideView::OnFilePrint);
    m_printRoute = [this](QTextDocument* document) { PrintThroughDialog(document); };
}

void CUserGuideView::OnInitialUpdate()
{
    const QString settings = m_station.settingsPath();
    const QString section = QStringLiteral("UserGuide_Setting");
    const QString key = QStringLiteral("UserGuideDoc");
    const QString programFolder = AppPaths::programFolderFor(m_station.appFolder());
    QString setting = ProfileFile::readText(settings, section, key);
    if (setting.isEmpty() && !HasKey(ProfileFile::readSection(settings, section), key)) {
        // A first start names the guide in the operator's language, once: from then on the
        // setting is the engineer's, and an empty value stays empty.
        setting = UserGuidePath::firstStartSetting(programFolder, m_station.isChinese());
        if (!setting.isEmpty())
            ProfileFile::writeText(settings, section, key, setting);
    }
    const QString path = UserGuidePath::resolve(setting, programFolder);
    if (!path.isEmpty())
        m_strDocPath = path;
    Navigate(m_strDocPath);
}

void CUserGuideView::Navigate(const QString& path)
{
    if (path.isEmpty()) {
        setSource(QUrl());
        clear();
        return;
    }
    if (!QFileInfo(path).isFile()) {
        // What a browser would show in its own window; the program itself says nothing.
        setSource(QUrl());
        setHtml(QStringLiteral("<h3>The document cannot be found.</h3><p>%1</p>").arg(path.toHtmlEscaped()));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    // Setting the same source again would keep the old text; the guide may have changed.
    if (source() == url)
        reload();
    else
        setSource(url);
}

void CUserGuideView::OnFilePrint()
{
    m_printRoute(document());
}

void CUserGuideView::PrintThroughDialog(QTextDocument* shown)
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        shown->print(&printer);
}

void CUserGuideView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->addSeparator();
    menu->addAction(m_pPrintAction);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

CUserGuidePane::CUserGuidePane(Station& station, const QString& caption, QWidget* parent)
    : QDockWidget(caption, parent), m_pView(new CUserGuideView(station, this))
{
    setObjectName(QStringLiteral("userGuidePane"));
    setWidget(m_pView);
}
