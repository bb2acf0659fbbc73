#include "monitor/CTessellwrightView.h"

CTessellwrightView::CTessellwrightView(CMainFrame* frame, QWidget* parent) : QTableWidget(parent), m_pFrame(frame)
{
    setObjectName(QStringLiteral("deviceListView"));
}

CTessellwrightView::~CTessellwrightView() = default;

void CTessellwrightView::OnInitialUpdate() {}

void CTessellwrightView::OnDestroy() {}

void CTessellwrightView::customEvent(QEvent* event)
{
    QTableWidget::customEvent(event);
}
