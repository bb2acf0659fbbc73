// Built against the core library and Qt Test alone: the Station, the window's and the headless
// run's common root, works without a widget in the process.

#include "core/AppPaths.h"
#include "core/ProfileFile.h"
#include "core/SettingsStore.h"
#include "records/Recorder.h"
#include "session/Station.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A fresh application folder and working directory for one test.
class Folder {
public:
    Folder()
    {
        AppPaths::setApplicationFolderForTesting(m_dir.path());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
    ~Folder()
    {
        QDir::setCurrent(m_oldCwd);
        AppPaths::setApplicationFolderForTesting(QString());
    }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    bool link(const QString& source, const QString& name) const { return QFile::link(source, filePath(name)); }

private:
    QTemporaryDir m_dir;
    QString m_oldCwd;
};

} // namespace

class TestCoreStation : public QObject {
    Q_OBJECT
private slots:
    // Nothing caches a path or the language: a station built before the folder or the locale
    // changed answers for the new ones.
    void pathsAndLanguageAreAskedAtEveryCall()
    {
        Station station;
        Folder first;
        QCOMPARE(station.appFolder(), first.path());
        QCOMPARE(station.settingsPath(), first.filePath(QStringLiteral("Tessellwright.ini")));
        {
            Folder second;
            QCOMPARE(station.settingsPath(), second.filePath(QStringLiteral("Tessellwright.ini")));
            // The settings store follows the path too.
            station.settings().writeText(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("second"));
            QCOMPARE(ProfileFile::readText(second.filePath(QStringLiteral("Tessellwright.ini")), QStringLiteral("S"),
                                           QStringLiteral("K")),
                     QStringLiteral("second"));
        }
        QCOMPARE(station.settings().readText(QStringLiteral("S"), QStringLiteral("K"), 64), QString());

        ScopedEnv all("LC_ALL", QByteArray());
        ScopedEnv messages("LC_MESSAGES", QByteArray());
        {
            ScopedEnv lang("LANG", "zh_CN.UTF-8");
            QVERIFY(station.isChinese());
        }
        {
            ScopedEnv lang("LANG", "zh_TW.UTF-8");
            QVERIFY(!station.isChinese());
        }
        QCOMPARE(station.currentUser(), QString());
    }

    // The window goes on without a block after NoLibrary and NoExport; the run without a
    // window needs Loaded. Each outcome has its own text.
    void paramsLoadOutcomes_data()
    {
        QTest::addColumn<QString>("library"); // what is linked as libTallowgate.so, empty for none
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("block");
        QTest::newRow("no library") << QString() << int(InstanceParams::Outcome::NoLibrary)
                                    << QStringLiteral("LoadLibrary for libTallowgate.so failed") << false;
        QTest::newRow("no export") << QStringLiteral(TW_BIN_DIR "/libFerrowind.so")
                                   << int(InstanceParams::Outcome::NoExport)
                                   << QStringLiteral("LoadLibrary function failed for libTallowgate.so") << false;
        QTest::newRow("loaded") << QStringLiteral(TW_BIN_DIR "/libTallowgate.so")
                                << int(InstanceParams::Outcome::Loaded) << QString() << true;
    }
    void paramsLoadOutcomes()
    {
        QFETCH(QString, library);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        QFETCH(bool, block);
        Folder folder;
        if (!library.isEmpty())
            QVERIFY(folder.link(library, QStringLiteral("libTallowgate.so")));
        Station station;
        QCOMPARE(int(station.loadParams()), outcome);
        QCOMPARE(station.params().failureMessage(), message);
        QCOMPARE(station.block() != nullptr, block);
        QCOMPARE(station.paramsLibrary() != nullptr, outcome != int(InstanceParams::Outcome::NoLibrary));
        if (block) {
            // A second load keeps the block it has.
            void* first = station.block();
            QCOMPARE(station.loadParams(), InstanceParams::Outcome::Loaded);
            QCOMPARE(station.block(), first);
        }
    }

    // A recorded run takes station and product from the settings file as the language reads
    // them at its Start, and ends as it is told.
    void recordedRunCarriesTheSettingsOfItsStart()
    {
        Folder folder;
        ScopedEnv all("LC_ALL", "en_US.UTF-8");
        const QString settings = folder.filePath(QStringLiteral("Tessellwright.ini"));
        QVERIFY(ProfileFile::writeText(settings, QStringLiteral("User_Info_Settings"),
                                       QStringLiteral("Current_WorkStation_Info"), QStringLiteral("Line 3")));
        QVERIFY(ProfileFile::writeText(settings, QStringLiteral("User_Info_Settings"), QStringLiteral("Product_Info"),
                                       QStringLiteral("X-200")));
        {
            Station station;
            QVERIFY(station.openRecords());
            station.beginRecordedRun(QStringLiteral("/p/fw.zip"), 1, QStringLiteral("ab12"));
            QVERIFY(station.recorder().running());
            station.endRecordedRun(RunEnd::Stopped);
            QVERIFY(!station.recorder().running());
            station.recorder().close();
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(folder.filePath(QStringLiteral("Tessellwright.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral(
                "SELECT station, product, package_path, package_type, package_sha256, ended FROM runs")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("Line 3"));
            QCOMPARE(query.value(1).toString(), QStringLiteral("X-200"));
            QCOMPARE(query.value(2).toString(), QStringLiteral("/p/fw.zip"));
            QCOMPARE(query.value(3).toInt(), 1);
            QCOMPARE(query.value(4).toString(), QStringLiteral("ab12"));
            QCOMPARE(query.value(5).toString(), QStringLiteral("stopped"));
            QVERIFY(!query.next());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }
};

QTEST_GUILESS_MAIN(TestCoreStation)
#include "tst_core_station.moc"
