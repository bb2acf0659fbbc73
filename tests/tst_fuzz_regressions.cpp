#include "FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Every input a fuzzer ever broke a property with (and a few seeds) stays here and replays
// through the same body; a broken property aborts the test with the body's message.
class TestFuzzRegressions : public QObject {
    Q_OBJECT
private slots:
    void replaysSavedInputs_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("input");
        for (size_t t = 0; t < kFuzzTargetCount; ++t) {
            const QDir dir(QStringLiteral(TW_FUZZ_DATA_DIR "/") + QLatin1String(kFuzzTargets[t].name));
            const QStringList files = dir.entryList(QDir::Files, QDir::Name);
            for (const QString& file : files) {
                QTest::addRow("%s/%s", kFuzzTargets[t].name, qPrintable(file)) << int(t) << dir.filePath(file);
            }
        }
    }
    void replaysSavedInputs()
    {
        QFETCH(int, target);
        QFETCH(QString, input);
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(kFuzzTargets[target].run(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
                 0);
    }

    // A folder per target, none empty: a renamed target must not silently replay nothing.
    void everyTargetHasInputs()
    {
        for (size_t t = 0; t < kFuzzTargetCount; ++t) {
            const QDir dir(QStringLiteral(TW_FUZZ_DATA_DIR "/") + QLatin1String(kFuzzTargets[t].name));
            QVERIFY2(!dir.entryList(QDir::Files).isEmpty(), kFuzzTargets[t].name);
        }
    }
};

QTEST_MAIN(TestFuzzRegressions)
#include "tst_fuzz_regressions.moc"
