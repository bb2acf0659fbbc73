#include "package/PackageChecker.h"

#include "app/ProfileFile.h"
#include "package/EngineContract.h"
#include "package/EngineLibrary.h"
#include "package/FolderRemoval.h"
#include "package/PackageTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kRbli = QStringLiteral("RBLI");

PackageChecker::Result fail(PackageChecker::Result result, const PackageMessage& message)
{
    result.ok = false;
    result.message = message;
    return result;
}

} // namespace

QString PackageChecker::twoBlfMessage()
{
    return QStringLiteral("Exist two blf files.\nPlease check!");
}

QString PackageChecker::noBlfMessage()
{
    return QStringLiteral("No blf file is found, this zip file maybe a invalid zip or you downloadmode is not right "
                          ", please check it");
}

QString PackageChecker::twoRbliMessage()
{
    return QStringLiteral("There are two ReliableData.bin file in BLF file.\nPlease check!");
}

QString PackageChecker::calibrationMessage()
{
    return QStringLiteral("该软件包会擦除校准参数，请重新选择！！！");
}

PackageChecker::ImageList PackageChecker::checkImageList(const QString& blfPath)
{
    ImageList list;
    const int count =
        ProfileFile::readNumber(blfPath, QStringLiteral("TIM_Configuration"), QStringLiteral("Number_of_Images"), 0);
    // The list is read once: asking the file key by key for every number up to the count would
    // let a BLF claiming two billion images hang the window.
    const QMap<int, QString> names = ProfileFile::numberedValues(
        ProfileFile::readSection(blfPath, QStringLiteral("Image_List")), QStringLiteral("_Image_ID_Name"), count);
    int rbli = 0;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value().left(259) != kRbli)
            continue;
        if (rbli != 0) {
            list.ok = false;
            return list;
        }
        rbli = it.key();
    }
    if (rbli != 0)
        list.rbliEnable = ProfileFile::readNumber(blfPath, QStringLiteral("Image_List"),
                                                  QStringLiteral("%1_Image_Enable").arg(rbli), 1);
    return list;
}

PackageChecker::Result PackageChecker::findAndCheck(const QString& folder, EngineLibrary* paramsLibrary, void* block,
                                                    const PlatformInfoSink& platformInfo,
                                                    const std::function<bool()>& keepGoing)
{
    Result result;
    const PackageTree::Listing listing = PackageTree::list(folder, keepGoing);
    if (listing.status == PackageTree::Status::CannotList || listing.status == PackageTree::Status::Cancelled)
        return fail(result, PackageMessage());
    if (listing.status != PackageTree::Status::Ok)
        return fail(result, PackageMessage::app(PackageTree::refusalMessage(listing)));
    result.files = listing.files;

    QString blfPath;
    int sinceCheck = 0;
    for (const QString& path : std::as_const(result.files)) {
        if (keepGoing && ++sinceCheck % 64 == 0 && !keepGoing())
            return fail(result, PackageMessage());
        // Every file is opened once: one that cannot be read is reported here rather than
        // half-way through the engine's work.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(result,
                        PackageMessage::app(QStringLiteral("Cannot open the file %1 for reading.\nPlease check!")
                                                .arg(QDir::toNativeSeparators(path))));
        const QString name = QFileInfo(file).fileName();
        file.close();

        if (path.endsWith(QStringLiteral(".blf"), Qt::CaseSensitive)) {
            if (!blfPath.isEmpty())
                return fail(result, PackageMessage::error(twoBlfMessage()));
            blfPath = path;
        }
        if (name.compare(QStringLiteral("PlatformInfo.ini"), Qt::CaseInsensitive) == 0 && platformInfo)
            platformInfo(path);
    }

    if (blfPath.isEmpty()) {
        removeFolderTree(folder);
        result.folderRemoved = true;
        return fail(result, PackageMessage::app(noBlfMessage()));
    }
    result.blfPath = blfPath;

    const ImageList images = checkImageList(blfPath);
    if (!images.ok)
        return fail(result, PackageMessage::error(twoRbliMessage()));
    if (images.rbliEnable != 0)
        return fail(result, PackageMessage::app(calibrationMessage()));

    if (paramsLibrary != nullptr) {
        auto readBlf = paramsLibrary->resolve<ReadBLFFn>(EngineContract::kReadBLF);
        if (readBlf == nullptr)
            return fail(result, PackageMessage::app(EngineLibrary::missingExportMessage(EngineContract::kReadBLF)));
        const std::u16string wide = blfPath.toStdU16String();
        if (!EngineContract::lowByteOk(readBlf(block, wide.c_str())))
            return fail(result, PackageMessage::app(QStringLiteral("ReadBLF failed")));
    }

    result.ok = true;
    return result;
}
