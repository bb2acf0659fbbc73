// The walk of an unpacked package: a flat package of 20,000 files against the same few files
// with one path of 1,500 nested folders beside them. Prints the median time of each listing;
// a walk that resolves every path again from the root grows with the depth squared.

#include "package/PackageTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 5;

bool writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x", 1) == 1;
}

double medianListingMs(const QString& folder, qsizetype& files)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const PackageTree::Listing listing = PackageTree::list(folder);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        files = listing.files.size();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString flat = work.filePath(QStringLiteral("flat"));
    for (int n = 0; n < 20000; ++n)
        if (!writeFile(flat + QStringLiteral("/images%1/%2.bin").arg(n / 500).arg(n)))
            return 1;
    const QString deep = work.filePath(QStringLiteral("deep"));
    for (const char* name : {"Package.blf", "PlatformInfo.ini", "images/boot.bin", "images/system.bin"})
        if (!writeFile(deep + QLatin1Char('/') + QLatin1String(name)))
            return 1;
    if (!writeFile(deep + QLatin1Char('/') + QStringLiteral("d/").repeated(1500) + QStringLiteral("x.bin")))
        return 1;

    qsizetype flatFiles = 0;
    qsizetype deepFiles = 0;
    const double flatMs = medianListingMs(flat, flatFiles);
    const double deepMs = medianListingMs(deep, deepFiles);
    std::printf("flat package, %lld files: %.1f ms\n", static_cast<long long>(flatFiles), flatMs);
    std::printf("package with 1,500 nested folders, %lld files: %.1f ms\n", static_cast<long long>(deepFiles), deepMs);
    return 0;
}
