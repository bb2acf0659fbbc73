/*
 * Turns a message request into a modal box, or into a line on standard error, and gives back the
 * answer. The static helpers appMessage, windowMessage and tell fill in a request and pass it to
 * instance(), which picks the installed service or, with none installed, the QMessageBox one. The
 * installed pointer is shared by the whole process and has no lock.
 */
#include "gui/MessageService.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

class QtMessageService : public MessageService {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        QMessageBox box(request.owner);
        box.setWindowTitle(request.caption);
        box.setText(request.text);
        switch (request.icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MessageIcon::Stop:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        switch (request.buttons) {
        case MessageButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MessageButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        // A box opened under the wait cursor must still be answerable with the mouse.
        const bool busy = QApplication::overrideCursor() != nullptr;
        // Override cursors stack, so the arrow lies on top of the wait cursor and one restore
        // after exec uncovers it again. Push and pop hang on the same flag, read before exec: a
        // pop without its push would end a wait begun elsewhere.
        if (busy)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
        const int answer = box.exec();
        if (busy)
            QApplication::restoreOverrideCursor();
        switch (answer) {
        case QMessageBox::Ok:
            return MessageAnswer::Ok;
        case QMessageBox::Yes:
            return MessageAnswer::Yes;
        case QMessageBox::No:
            return MessageAnswer::No;
        default:
            return MessageAnswer::Cancel;
        }
    }
};

class PrintingMessageService : public MessageService {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        const QByteArray line = (request.caption + QStringLiteral(": ") + request.text).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
        // A YesNo request gets Cancel as well, though its box has no such button, so a caller must
        // be ready for an answer that is neither Yes nor No.
        return request.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
};

MessageService*& installed()
{
    // nullptr stands for the default service. The pointer is not owned: an installed service must
    // live until it is replaced.
    static MessageService* service = nullptr;
    return service;
}

} // namespace

MessageService& MessageService::instance()
{
    static QtMessageService real;
    return installed() != nullptr ? *installed() : real;
}

void MessageService::install(MessageService* service)
{
    installed() = service;
}

void MessageService::installPrinterIfRequested()
{
    // Static because install keeps only the address, which must stay valid after this call
    // returns.
    static PrintingMessageService printer;
    // A variable that is set but empty counts as not set, and whatever service is installed then
    // stays.
    if (!qEnvironmentVariableIsEmpty("TESSELLWRIGHT_PRINT_MESSAGES"))
        install(&printer);
}

MessageAnswer MessageService::appMessage(const QString& text, MessageButtons buttons, QWidget* owner)
{
    MessageRequest request;
    request.owner = owner != nullptr ? owner : QApplication::activeWindow();
    request.text = text;
    request.caption = QString::fromLatin1(kApplicationTitle);
    request.buttons = buttons;
    // OkCancel gets the exclamation icon, as Ok does.
    request.icon = (buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoCancel)
                       ? MessageIcon::Question
                       : MessageIcon::Exclamation;
    return instance().show(request);
}

MessageAnswer MessageService::windowMessage(QWidget* owner, const QString& text, const QString& caption,
                                            MessageIcon icon, MessageButtons buttons)
{
    MessageRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = caption;
    request.buttons = buttons;
    request.icon = icon;
    return instance().show(request);
}

MessageAnswer MessageService::tell(QWidget* owner, const OperatorMessage& message, MessageButtons buttons)
{
    const MessageEntry& entry = OperatorMessages::entry(message.id);
    MessageRequest request;
    // The entry's title decides whose box it is. It is compared by content, since equal texts may
    // lie at different addresses. Only the application's own box falls back to the active window;
    // a window's box without an owner keeps none.
    const bool appBox = qstrcmp(entry.title, kApplicationTitle) == 0;
    request.owner = owner == nullptr && appBox ? QApplication::activeWindow() : owner;
    request.text = message.text;
    request.caption = QString::fromLatin1(entry.title);
    request.buttons = buttons;
    request.icon = entry.icon;
    return instance().show(request);
}
