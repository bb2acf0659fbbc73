// Unpacking a 200 MB download package: the program's unpack step (fresh folder, 7-Zip with its
// sliced wait in a local event loop, the check of the unpacked tree) against `7z x` alone on the
// same archive. Prints both times and their ratio. The archive is generated at run time from
// incompressible data, stored without compression so it really is 200 MB.

#include "core/AppPaths.h"
#include "package/FolderRemoval.h"
#include "package/Unpacker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Divides evenly by the image count: 209715200 / 8 = 26214400 bytes per image, so rounding loses
// nothing.
constexpr qint64 kPackageBytes = 200LL * 1024 * 1024;
constexpr int kImages = 8;
// An odd count makes the median one measured value, the third of five.
constexpr int kRounds = 5;

// Fills the block anew for each write, and the caller's generator moves on from file to file, so
// neither blocks nor images repeat.
bool writeRandomFile(const QString& path, qint64 bytes, std::mt19937_64& random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // 131072 words of 8 bytes make 1 MiB, so an image of 26214400 bytes takes 25 writes.
    std::vector<quint64> block(1 << 17);
    while (bytes > 0) {
        for (quint64& word : block)
            word = random();
        const qint64 chunk = std::min<qint64>(bytes, qint64(block.size() * sizeof(quint64)));
        if (file.write(reinterpret_cast<const char*>(block.data()), chunk) != chunk)
            return false;
        bytes -= chunk;
    }
    return true;
}

// Starts the program without a shell and blocks until it ends. True needs a normal exit with code
// 0; a program that cannot be started gives false through the wait.
bool run(const QString& program, const QStringList& arguments, const QString& workingFolder = QString())
{
    QProcess process;
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    // Without pipes there is no output to drain during the wait, and a prompt reads end of file
    // instead of hanging.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. The list must not be
// empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString sevenZip = QStringLiteral(TW_BIN_DIR "/7z");
    const QString appFolder = work.filePath(QStringLiteral("app"));
    const QString staging = work.filePath(QStringLiteral("staging"));
    const QString archive = work.filePath(QStringLiteral("package.zip"));
    QDir().mkpath(appFolder);
    QDir().mkpath(staging + QStringLiteral("/images"));
    QFile::link(sevenZip, appFolder + QStringLiteral("/7z"));
    AppPaths::setApplicationFolderForTesting(appFolder);

    // The fixed seed gives the same image bytes on every run.
    std::mt19937_64 random(20261217);
    for (int i = 0; i < kImages; ++i) {
        if (!writeRandomFile(staging + QStringLiteral("/images/image%1.bin").arg(i), kPackageBytes / kImages, random))
            return 1;
    }
    QFile blf(staging + QStringLiteral("/package.blf"));
    if (!blf.open(QIODevice::WriteOnly))
        return 1;
    blf.write("[TIM_Configuration]\r\nNumber_of_Images = 0\r\n");
    // Closing writes out the buffered text before 7-Zip packs the folder.
    blf.close();
    // Running inside staging keeps the entry names relative, such as images/image0.bin; 7-Zip
    // itself expands the star, as no shell does.
    if (!run(sevenZip,
             {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx0"), archive, QStringLiteral("*")},
             staging))
        return 1;
    removeFolderTree(staging);
    std::printf("package: %.1f MB\n", double(QFile(archive).size()) / (1024.0 * 1024.0));

    const QString plainTarget = work.filePath(QStringLiteral("plain"));
    std::vector<double> plain;
    std::vector<double> program;
    for (int round = 0; round < kRounds; ++round) {
        // The old tree goes before the clock starts, so only the extraction is timed.
        removeFolderTree(plainTarget);
        QElapsedTimer timer;
        timer.start();
        if (!run(sevenZip, {QStringLiteral("x"), archive, QStringLiteral("-o") + plainTarget, QStringLiteral("-y")}))
            return 1;
        plain.push_back(double(timer.nsecsElapsed()) / 1e6);
        removeFolderTree(plainTarget);

        // The program's step starts with the previous round's folder in place, as on the line.
        timer.restart();
        // Constructing the Unpacker counts into the time; code 1 is the success value.
        const Unpacker::Result result = Unpacker(appFolder).unpack(archive);
        program.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (result.code != 1) {
            std::printf("unpack failed: %s\n", qPrintable(result.message));
            return 1;
        }
        std::printf("round %d: 7z x %.0f ms, unpack step %.0f ms\n", round + 1, plain.back(), program.back());
    }
    // Divides the two medians: 550 ms against 500 ms gives 1.100, and above 1 the program's step
    // is the slower.
    const double ratio = median(program) / median(plain);
    std::printf("median: 7z x %.0f ms, unpack step %.0f ms, ratio %.3f\n", median(plain), median(program), ratio);
    return 0;
}
