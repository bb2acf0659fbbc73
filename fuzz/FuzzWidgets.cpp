#include "FuzzWidgets.h"

#include "gui/MessageService.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {

// A box nobody can answer would stop the run: every one is answered with OK, or Cancel where
// there is a choice.
class AnsweringMessageService : public MessageService {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        return request.buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
};

} // namespace

QString fuzzWorkFile(const QString& name)
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/tw-fuzz-XXXXXX")
                                                                       : QDir::tempPath() + "/tw-fuzz-XXXXXX");
    return dir.filePath(name);
}

void ensureFuzzApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tw-fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    static AnsweringMessageService messages;
    MessageService::install(&messages);
    (void)app;
}
