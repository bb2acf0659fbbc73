// Line control in the window: a remote Start is the operator's Start, but a refusal must not open
// a box nobody will close; the package a controller chose shows in the form; the status bar says
// where line control listens and who spoke last.

#include "app/CMainFrame.h"
#include "linecontrol/LineControl.h"
#include "linecontrol/LineController.h"
#include "session/DownloadSession.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>

#include <sys/stat.h>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestLineControlWindow : public QObject {
    Q_OBJECT
private slots:
    void remoteRefusalIsANoticeAndChoiceShowsInTheForm()
    {
        TestAppFolder folder;
        folder.linkEngine();
        folder.linkSevenZip();
        QDir(folder.path()).mkpath(QStringLiteral("packages"));
        writeFile(folder.filePath(QStringLiteral("packages/broken.zip")), "not an archive");
        writeFile(folder.filePath(QStringLiteral("token.txt")), "window-token\n");
        ::chmod(QFile::encodeName(folder.filePath(QStringLiteral("token.txt"))).constData(), 0600);
        const quint16 port = freePort();
        writeFile(folder.filePath(QStringLiteral("Tessellwright.ini")),
                  "[Line_Control]\nHttp_Port=" + QByteArray::number(port) +
                      "\nHttp_Token_File=token.txt\nPackage_Folder=packages\n");
        RecordingMessageService messages;
        CMainFrame frame;
        QVERIFY(frame.Create());
        auto* indicator = frame.findChild<QLabel*>(QStringLiteral("lineControlLabel"));
        QVERIFY(indicator != nullptr);
        QCOMPARE(indicator->text(), QStringLiteral("Line control: HTTP 127.0.0.1:%1").arg(port));

        LineController* controller = frame.GetLineControl()->controller();
        QVERIFY(controller != nullptr);
        QCOMPARE(controller->choosePackage(QStringLiteral("broken.zip"), true, QHostAddress::LocalHost).status, 200);
        // The form shows the controller's choice, and a later refresh of the form keeps it.
        auto* path = frame.findChild<QPlainTextEdit*>(QStringLiteral("packagePathEdit"));
        QCOMPARE(path->toPlainText(), folder.filePath(QStringLiteral("packages/broken.zip")));
        QCOMPARE(frame.GetSession().run().packagePath(), folder.filePath(QStringLiteral("packages/broken.zip")));

        controller->start(QHostAddress::LocalHost);
        QTRY_VERIFY_WITH_TIMEOUT(!frame.GetSession().busy(), 30000);
        QVERIFY(controller->fault());
        // A notice that holds nothing up, not a box.
        auto* notice = frame.findChild<QMessageBox*>(QStringLiteral("lineControlNotice"));
        QVERIFY(notice != nullptr);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->windowModality(), Qt::NonModal);
        QVERIFY2(notice->text().startsWith(QStringLiteral("Start from line:127.0.0.1 refused: ")),
                 qPrintable(notice->text()));
        QVERIFY(messages.requests().isEmpty());
        QVERIFY(indicator->text().contains(QStringLiteral(", last command ")));
        QVERIFY(indicator->text().endsWith(QStringLiteral(" from 127.0.0.1")));

        // The operator's own Start still tells the operator in a box.
        frame.GetSession().start();
        QTRY_VERIFY_WITH_TIMEOUT(!frame.GetSession().busy(), 30000);
        QCOMPARE(messages.requests().size(), 1);
        notice->close();
    }
};

QTEST_MAIN(TestLineControlWindow)
#include "tst_linecontrol_window.moc"
