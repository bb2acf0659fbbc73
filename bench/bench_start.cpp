// Start on a BLF package of about 1 GB, from pressing it to the engine's InitializeBL, through the
// real program in headless mode, against `7z x` alone and `sha256sum` alone on the same package
// in the same run. A Start that hashes and unpacks at once should take at most 1.1 times the
// slower of the two. Each is run a few times and the median kept; the page cache is warm for all
// three (the package is read once first, and every run's output is removed and synced after it).
//
// The program's time ends where our engine stamps InitializeBL's entry (FERROWIND_INIT_STAMP)
// and begins just before the program is launched, so its own start-up counts. Our engine's
// ReadBLF, which reads every image once before InitializeBL, is timed alone for reference.
//
// Usage: bench_start [--size MB] [--rounds N] [--timeout SECONDS]
// The package and every run's output go to a temporary folder under TMPDIR (about 4 times the
// package's size at the peak), removed at the end; an interrupted run leaves its bench_start-*
// folder behind.

#include "engine/EngineContract.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Of every ten 256-byte stretches of an image, this many are fresh pseudo-random bytes; the rest
// repeat bytes from a little earlier, as code and tables do, so deflate has real work on both
// sides and the zip comes to about this share of the images.
constexpr int kFreshTenths = 6;
constexpr int kStretchBytes = 256;
// Within deflate's 32 KiB window, so each repeat is found.
constexpr int kRepeatReach = 16 * 1024;

// The sample BLF's three images, as shares of the whole in sixteenths.
struct Image {
    const char* name;
    int sixteenths;
};
constexpr Image kImages[] = {{"boot.bin", 1}, {"system.bin", 10}, {"data.bin", 5}};

// One downloaded, passed unit: the run ends by itself once the engine is started.
constexpr char kScenario[] = "0 | 1 | 4 | 0 | -1 | 1-1.1 | BootROM connected\n"
                             "0 | 2 | 4 | 0 | -1 | 3-1.1 | BootLoader connected\n"
                             "0 | 2 | 8 | 100 | -1 | 3-1.1 | Download passed\n";

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeImage(const QString& path, qint64 bytes, std::mt19937_64& random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<unsigned char> block(4 << 20);
    while (bytes > 0) {
        for (std::size_t at = 0; at < block.size(); at += kStretchBytes) {
            const quint64 pick = random();
            const std::size_t back = kStretchBytes + std::size_t(pick >> 32) % (kRepeatReach - kStretchBytes);
            if (int(pick % 10) < kFreshTenths || at < back) {
                for (std::size_t i = 0; i < kStretchBytes; i += 8) {
                    const quint64 word = random();
                    std::copy_n(reinterpret_cast<const unsigned char*>(&word), 8, &block[at + i]);
                }
            } else {
                std::copy_n(&block[at - back], kStretchBytes, &block[at]);
            }
        }
        const qint64 chunk = std::min<qint64>(bytes, qint64(block.size()));
        if (file.write(reinterpret_cast<const char*>(block.data()), chunk) != chunk)
            return false;
        bytes -= chunk;
    }
    return true;
}

// Runs a program to its end with nothing on its standard streams; false unless it ended with 0.
bool run(const QString& program, const QStringList& arguments, const QString& workingFolder = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Milliseconds from just before the launch to the end; negative when it failed.
double timedRun(const QString& program, const QStringList& arguments)
{
    const qint64 started = monotonicNs();
    if (!run(program, arguments))
        return -1;
    return double(monotonicNs() - started) / 1e6;
}

bool readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.read(1 << 20).isEmpty()) {
    }
    return true;
}

// The output goes and is written back before the next run, so no run pays for another's.
void removeAndSync(const QString& folder)
{
    QDir(folder).removeRecursively();
    ::sync();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A station of its own: a copy of the executable (its folder is the application folder), links
// to the built engine and 7-Zip, and our engine playing one quick unit.
class Station {
public:
    bool create(const QString& folder)
    {
        m_folder = folder;
        const QDir dir(folder);
        if (!dir.mkpath(QStringLiteral("work")) || !dir.mkpath(QStringLiteral("xdg")))
            return false;
        if (!QFile::copy(QStringLiteral(TW_BIN_DIR "/tessellwright"), path(QStringLiteral("tessellwright"))))
            return false;
        for (const char* name : {"libTallowgate.so", "libFerrowind.so", "7z"}) {
            if (!QFile::link(QStringLiteral(TW_BIN_DIR "/") + QLatin1String(name), path(QLatin1String(name))))
                return false;
        }
        return writeFile(path(QStringLiteral("scenario.txt")), kScenario) &&
               writeFile(path(QStringLiteral("Ferrowind.ini")), "[Ferrowind]\nScenario=scenario.txt\n");
    }

    QString path(const QString& name) const { return m_folder + u'/' + name; }

    // Milliseconds from just before the launch to InitializeBL; negative when the run failed.
    double startToInitialize(const QString& package, int timeoutSeconds) const
    {
        const QString stamp = path(QStringLiteral("init-stamp"));
        QFile::remove(stamp);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("xdg")));
        environment.insert(QStringLiteral("FERROWIND_CONFIG"), path(QStringLiteral("Ferrowind.ini")));
        environment.insert(QStringLiteral("FERROWIND_INIT_STAMP"), stamp);

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(path(QStringLiteral("work")));
        program.setStandardInputFile(QProcess::nullDevice());
        program.setStandardOutputFile(path(QStringLiteral("out.txt")));
        program.setStandardErrorFile(path(QStringLiteral("err.txt")));
        const qint64 started = monotonicNs();
        program.start(path(QStringLiteral("tessellwright")),
                      {QStringLiteral("--headless"), QStringLiteral("--package"), package, QStringLiteral("--type"),
                       QStringLiteral("blf"), QStringLiteral("--units"), QStringLiteral("1"),
                       QStringLiteral("--timeout"), QString::number(timeoutSeconds)});
        // The program's own time-out ends it first; this one only catches a hang.
        if (!program.waitForFinished((timeoutSeconds + 60) * 1000)) {
            program.kill();
            program.waitForFinished();
            std::printf("the program did not end\n");
            return -1;
        }
        if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
            std::printf("the program ended with %d:\n%s", program.exitCode(),
                        readFile(path(QStringLiteral("err.txt"))).constData());
            return -1;
        }
        bool ok = false;
        const qint64 called = readFile(stamp).trimmed().toLongLong(&ok);
        if (!ok) {
            std::printf("the engine left no InitializeBL stamp: is libFerrowind.so ours and current?\n");
            return -1;
        }
        return double(called - started) / 1e6;
    }

private:
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_folder;
};

// Our engine's ReadBLF on an unpacked package, as the program calls it before InitializeBL.
class ParamsLibrary {
public:
    ParamsLibrary() : m_library(dlopen(TW_BIN_DIR "/libTallowgate.so", RTLD_NOW | RTLD_LOCAL))
    {
        if (m_library == nullptr)
            return;
        m_malloc = reinterpret_cast<MallocInstanceParamsFn>(dlsym(m_library, EngineContract::kMallocInstanceParams));
        m_free = reinterpret_cast<FreeInstanceParamsFn>(dlsym(m_library, EngineContract::kFreeInstanceParams));
        m_readBlf = reinterpret_cast<ReadBLFFn>(dlsym(m_library, EngineContract::kReadBLF));
    }
    ~ParamsLibrary()
    {
        if (m_library != nullptr)
            dlclose(m_library);
    }
    ParamsLibrary(const ParamsLibrary&) = delete;
    ParamsLibrary& operator=(const ParamsLibrary&) = delete;

    // Milliseconds; negative when it failed.
    double timeReadBlf(const QString& blfPath) const
    {
        if (m_malloc == nullptr || m_free == nullptr || m_readBlf == nullptr)
            return -1;
        void* block = m_malloc();
        const std::u16string wide = blfPath.toStdU16String();
        const qint64 started = monotonicNs();
        const bool ok = EngineContract::lowByteOk(m_readBlf(block, wide.c_str()));
        const double ms = double(monotonicNs() - started) / 1e6;
        m_free(block);
        return ok ? ms : -1;
    }

private:
    void* m_library;
    MallocInstanceParamsFn m_malloc = nullptr;
    FreeInstanceParamsFn m_free = nullptr;
    ReadBLFFn m_readBlf = nullptr;
};

int fail(const char* what)
{
    std::printf("measurement failed: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start to InitializeBL against 7z x and sha256sum alone."));
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Package size in MB (default 1024)."),
                                        QStringLiteral("MB"), QStringLiteral("1024"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Runs of each (default 3)."),
                                          QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("The program's --timeout in seconds (default 900)."),
                                           QStringLiteral("SECONDS"), QStringLiteral("900"));
    parser.addOptions({sizeOption, roundsOption, timeoutOption});
    parser.process(app);
    bool sizeOk = false;
    bool roundsOk = false;
    bool timeoutOk = false;
    const qint64 packageMb = parser.value(sizeOption).toLongLong(&sizeOk);
    const int rounds = parser.value(roundsOption).toInt(&roundsOk);
    const int timeoutSeconds = parser.value(timeoutOption).toInt(&timeoutOk);
    if (!sizeOk || packageMb < 1 || !roundsOk || rounds < 1 || !timeoutOk || timeoutSeconds < 1)
        return fail("--size, --rounds and --timeout take whole numbers of at least 1");

    const QString sevenZip = QStringLiteral(TW_BIN_DIR "/7z");
    const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    if (sha256sum.isEmpty())
        return fail("no sha256sum on the PATH");
    QTemporaryDir work;
    if (!work.isValid())
        return fail("no temporary folder");
    const QString staging = work.filePath(QStringLiteral("staging"));
    const QString package = work.filePath(QStringLiteral("package.zip"));
    const QString unpacked = work.filePath(QStringLiteral("unpacked"));

    // The sample package's BLF (three images, the calibration image disabled) and platform file,
    // with images large enough to make the package the size asked for.
    const qint64 imageBytes = packageMb * 1024 * 1024 * 10 / kFreshTenths;
    if (!QDir().mkpath(staging + QStringLiteral("/images")) ||
        !QFile::copy(QStringLiteral(TW_SOURCE_DIR "/engine/samples/Package.blf"),
                     staging + QStringLiteral("/Package.blf")) ||
        !QFile::copy(QStringLiteral(TW_SOURCE_DIR "/engine/samples/PlatformInfo.ini"),
                     staging + QStringLiteral("/PlatformInfo.ini")))
        return fail("cannot stage the sample BLF");
    std::printf("generating %.0f MB of images...\n", double(imageBytes) / (1024.0 * 1024.0));
    std::fflush(stdout);
    std::mt19937_64 random(20250301);
    for (const Image& image : kImages) {
        if (!writeImage(staging + QStringLiteral("/images/") + QLatin1String(image.name),
                        imageBytes * image.sixteenths / 16, random))
            return fail("cannot write an image");
    }
    // As the sample packages are made, at deflate's fastest level so a large package is made in
    // reasonable time; the level barely changes how fast 7-Zip inflates.
    if (!run(sevenZip,
             {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mm=Deflate"), QStringLiteral("-mx1"),
              package, QStringLiteral(".")},
             staging))
        return fail("7-Zip could not make the package");
    removeAndSync(staging);
    const double packageSizeMb = double(QFileInfo(package).size()) / (1024.0 * 1024.0);
    std::printf("package: %.1f MB zip of %.1f MB: Package.blf (the sample's: three images, calibration\n"
                "  image disabled), PlatformInfo.ini and boot.bin, system.bin, data.bin in images/; the images\n"
                "  are %d0 %% pseudo-random bytes and %d0 %% repeats of recent bytes, deflated by 7-Zip (-mx1)\n",
                packageSizeMb, double(imageBytes) / (1024.0 * 1024.0), kFreshTenths, 10 - kFreshTenths);

    Station station;
    if (!station.create(work.filePath(QStringLiteral("station"))))
        return fail("cannot set up the station folder");
    const ParamsLibrary params;

    if (!readWhole(package))
        return fail("cannot read the package");
    std::printf("page cache: warm for all three (the package was read once before the first run; each run's\n"
                "  output is removed and synced after it)\n");

    std::vector<double> sevenZipMs;
    std::vector<double> sha256Ms;
    std::vector<double> startMs;
    std::vector<double> readBlfMs;
    for (int round = 1; round <= rounds; ++round) {
        const double unpackMs =
            timedRun(sevenZip, {QStringLiteral("x"), QStringLiteral("-o") + unpacked, QStringLiteral("-y"), package});
        if (unpackMs < 0)
            return fail("7z x");
        const double blfMs = params.timeReadBlf(unpacked + QStringLiteral("/Package.blf"));
        if (blfMs < 0)
            return fail("ReadBLF on the unpacked package");
        removeAndSync(unpacked);

        const double hashMs = timedRun(sha256sum, {package});
        if (hashMs < 0)
            return fail("sha256sum");

        const double programMs = station.startToInitialize(package, timeoutSeconds);
        removeAndSync(station.path(QStringLiteral("TempPackage")));
        if (programMs < 0)
            return fail("Start to InitializeBL");

        sevenZipMs.push_back(unpackMs);
        sha256Ms.push_back(hashMs);
        startMs.push_back(programMs);
        readBlfMs.push_back(blfMs);
        std::printf("round %d: (a) 7z x %.0f ms, (b) sha256sum %.0f ms, (c) Start to InitializeBL %.0f ms; "
                    "ReadBLF alone %.0f ms\n",
                    round, unpackMs, hashMs, programMs, blfMs);
        std::fflush(stdout);
    }

    const double a = median(sevenZipMs);
    const double b = median(sha256Ms);
    const double c = median(startMs);
    const double ratio = c / std::max(a, b);
    std::printf("\nmedian of %d:\n", rounds);
    std::printf("  (a) 7z x alone                 %8.0f ms\n", a);
    std::printf("  (b) sha256sum alone            %8.0f ms\n", b);
    std::printf("  (c) Start to InitializeBL      %8.0f ms\n", c);
    std::printf("  (a)+(b), for reference         %8.0f ms\n", a + b);
    std::printf("  ReadBLF alone, part of (c)     %8.0f ms  (our engine reads every image once)\n", median(readBlfMs));
    std::printf("ratio (c)/max(a,b): %.2f; target <= 1.10: %s\n", ratio, ratio <= 1.1 ? "met" : "not met");
    // The maker's engine reads a package at its own pace: what the program itself adds is worth
    // seeing apart, as an estimate, since ReadBLF runs on the same warm files in (c).
    std::printf("  for reference, without ReadBLF: ((c) - ReadBLF)/max(a,b) about %.2f\n",
                (c - median(readBlfMs)) / std::max(a, b));
    return 0;
}
