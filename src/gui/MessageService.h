#pragma once

#include "core/OperatorMessages.h"

#include <QString>

#include <functional>

class QWidget;

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct MessageRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
};

// Every message box of the program goes through here, so tests can swap in a recorder that
// answers without a modal loop. Owned by whoever installs it; the default shows a QMessageBox.
class MessageService {
public:
    virtual ~MessageService() = default;
    virtual MessageAnswer show(const MessageRequest& request) = 0;

    static MessageService& instance();
    // nullptr puts the real message boxes back.
    static void install(MessageService* service);
    // For tests that start the real executable: with TESSELLWRIGHT_PRINT_MESSAGES set, every box
    // is written to standard error ("caption: text") and answered at once (OK when that is
    // the only button, else Cancel) instead of waiting for an operator nobody will be.
    static void installPrinterIfRequested();

    // The application's own box: caption "Tessellwright 1.7.1.0", the exclamation icon with OK
    // alone and the question icon with Yes and No.
    static MessageAnswer appMessage(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                                    QWidget* owner = nullptr);
    // A message of the catalogue, in the box its entry names: the application's own box (with
    // the active window as owner when none is given) or a window's own box.
    static MessageAnswer tell(QWidget* owner, const OperatorMessage& message,
                              MessageButtons buttons = MessageButtons::Ok);
    // A window's own box with an explicit caption and icon.
    static MessageAnswer windowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                                       MessageButtons buttons = MessageButtons::Ok);
};

inline constexpr char kApplicationTitle[] = "Tessellwright 1.7.1.0";
