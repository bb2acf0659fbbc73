#include "workinfo/CUserGuidePane.h"

CUserGuideView::CUserGuideView(CMainFrame* frame, QWidget* parent) : QTextBrowser(parent), m_pFrame(frame)
{
    setObjectName(QStringLiteral("userGuideView"));
}

void CUserGuideView::OnInitialUpdate() {}

CUserGuidePane::CUserGuidePane(CMainFrame* frame, const QString& caption, QWidget* parent)
    : QDockWidget(caption, parent), m_pView(new CUserGuideView(frame, this))
{
    setObjectName(QStringLiteral("userGuidePane"));
    setWidget(m_pView);
}
