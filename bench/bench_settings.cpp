// Saving the port lists at shutdown: both stages with N addresses each, written to the settings
// file as the device list does, once into a new file and once over the file of the run before.
// Prints the time of each save; the goal is under a second at 8,000 addresses a section.
//
//   bench_settings [N ...]        (default 1000 4000 8000)

#include "core/SettingsStore.h"
#include "engine/DeviceStatusRecord.h"
#include "session/DeviceNumbering.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

qint64 saveMs(DeviceNumbering& numbering, const QString& path)
{
    ProfileSettingsStore store([path] { return path; });
    QElapsedTimer timer;
    timer.start();
    numbering.writePortList(store, StageBootRom);
    numbering.writePortList(store, StageBootLoader);
    return timer.elapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(QString::fromLocal8Bit(argv[i]).toInt());
    if (sizes.isEmpty())
        sizes = {1000, 4000, 8000};

    for (const int size : std::as_const(sizes)) {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("Tessellwright.ini"));
        DeviceNumbering numbering;
        for (int k = 0; k < size; ++k) {
            const QString port = QStringLiteral("%1.%2").arg(k / 8 + 1).arg(k % 8 + 1);
            numbering.connect(StageBootRom, QStringLiteral("1-") + port);
            numbering.connect(StageBootLoader, QStringLiteral("3-") + port);
        }
        const qint64 fresh = saveMs(numbering, path);
        const qint64 over = saveMs(numbering, path);
        std::printf("%6d addresses a section: new file %5lld ms, over the last run's file %5lld ms (%lld bytes)\n",
                    size, static_cast<long long>(fresh), static_cast<long long>(over),
                    static_cast<long long>(QFileInfo(path).size()));
    }
    return 0;
}
