#include "workinfo/CWorkInfoView.h"

CWorkInfoView::CWorkInfoView(CMainFrame* frame, QWidget* parent) : QWidget(parent), m_pFrame(frame)
{
    setObjectName(QStringLiteral("workInfoView"));
}

CWorkInfoView::~CWorkInfoView() = default;

void CWorkInfoView::OnInitialUpdate() {}

void CWorkInfoView::OnDestroy() {}
