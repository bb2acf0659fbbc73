// A BLF file with arbitrary bytes, alone in an unpacked package folder: the image-list check
// and the whole find-and-check (without the instance-parameter library) end in bounded time,
// and the check refuses whatever the plain reading of the list refuses wherever the list is
// short enough to read key by key.

#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "FuzzWidgets.h"

#include "core/ProfileFile.h"
#include "package/PackageChecker.h"

#include <QDir>
#include <QFile>

namespace {

constexpr int kReferenceLimit = 512;

// The list as the design words it, one key at a time.
PackageChecker::ImageList reference(const QString& blf, int count)
{
    PackageChecker::ImageList list;
    int rbli = 0;
    for (int n = 1; n <= count; ++n) {
        const QString id = ProfileFile::readText(blf, QStringLiteral("Image_List"),
                                                 QStringLiteral("%1_Image_ID_Name").arg(n), QString(), 260);
        if (id != QStringLiteral("RBLI"))
            continue;
        if (rbli != 0) {
            list.ok = false;
            return list;
        }
        rbli = n;
    }
    if (rbli != 0)
        list.rbliEnable =
            ProfileFile::readNumber(blf, QStringLiteral("Image_List"), QStringLiteral("%1_Image_Enable").arg(rbli), 1);
    return list;
}

} // namespace

int fuzzImageList(const uint8_t* data, size_t size)
{
    const QString folder = fuzzWorkFile(QStringLiteral("package"));
    QDir().mkpath(folder);
    const QString blf = QDir(folder).filePath(QStringLiteral("Package.blf"));
    {
        QFile file(blf);
        TW_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "work file");
        TW_FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), "work file");
    }

    const PackageChecker::ImageList list = PackageChecker::checkImageList(blf);
    TW_FUZZ_CHECK(list.ok == list.message.isEmpty(), "a refusal says why");
    const int count =
        ProfileFile::readNumber(blf, QStringLiteral("TIM_Configuration"), QStringLiteral("Number_of_Images"), 0);
    if (count <= kReferenceLimit) {
        // The check reads more than the plain reading (quotes, UTF-16, what lies beyond the
        // count), so it may refuse more, never less: what the plain reading refuses stays
        // refused.
        const PackageChecker::ImageList expected = reference(blf, count);
        if (!expected.ok || expected.rbliEnable != 0)
            TW_FUZZ_CHECK(!list.ok || list.rbliEnable != 0, "no BLF the plain reading refuses passes");
    }

    const PackageChecker::Result result = PackageChecker::findAndCheck(folder, nullptr, nullptr, {});
    TW_FUZZ_CHECK(result.blfPath == blf, "the one BLF is found");
    TW_FUZZ_CHECK(result.ok == (list.ok && list.rbliEnable == 0), "find and check ends as the image list says");
    TW_FUZZ_CHECK(QFile::exists(blf), "a package with a BLF keeps its folder");
    return 0;
}
