/*
 * Collects error texts in a list inside a modeless dialog and brings the dialog up beside its
 * owner. An error goes into the list first; the dialog is then placed and shown only if it was
 * hidden, so an open one stays where the operator put it. Closing runs through done, which hides
 * the dialog and empties the list, and the next error starts the cycle again.
 */
#include "monitor/FlashErrorBox.h"

#include "gui/MessageService.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

FlashErrorBox::FlashErrorBox(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_pList(new QListWidget(this))
{
    setObjectName(QStringLiteral("flashErrorBox"));
    setWindowTitle(QString::fromLatin1(OperatorMessages::entry(MessageId::BurningFlashError).title));
    setModal(false);
    // The operator's keys stay with the main window, where F5 stops the run.
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_pList->setObjectName(QStringLiteral("flashErrorList"));
    m_pList->setWordWrap(true);
    m_pList->setTextElideMode(Qt::ElideNone);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("flashErrorButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pList);
    layout->addWidget(buttons);
    resize(520, 240);
}

void FlashErrorBox::AddError(const QString& text)
{
    // takeItem only detaches the oldest row and leaves it to the caller, hence the delete. At 1000
    // rows the next error drops row 0, so the count stays at 1000.
    if (m_pList->count() >= kMaxErrors)
        delete m_pList->takeItem(0);
    auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxInformation), text);
    m_pList->addItem(item);
    m_pList->scrollToBottom();
    if (!isVisible()) {
        PlaceBesideOwner();
        show();
    }
}

QStringList FlashErrorBox::Errors() const
{
    QStringList texts;
    texts.reserve(m_pList->count());
    for (int i = 0; i < m_pList->count(); ++i)
        texts.append(m_pList->item(i)->text());
    return texts;
}

void FlashErrorBox::done(int result)
{
    QDialog::done(result);
    m_pList->clear();
}

void FlashErrorBox::PlaceBesideOwner()
{
    QWidget* owner = parentWidget();
    if (owner == nullptr)
        return;
    // To the right of the main window when the screen has room there, else over its lower right
    // corner, never over the middle of the device list.
    const QRect frame = owner->frameGeometry();
    QScreen* screen = owner->screen() != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
    // With the owner's right edge at 1199 and its bottom at 799, a 520 by 240 box goes to x 1200,
    // y 559. If the screen ends at 1599, 1200 + 520 is too far and x becomes 679.
    QPoint place(frame.right() + 1, frame.bottom() - height());
    if (!room.isEmpty() && place.x() + width() > room.right())
        place.setX(frame.right() - width());
    if (!room.isEmpty() && place.y() < room.top())
        place.setY(room.top());
    move(place);
}
