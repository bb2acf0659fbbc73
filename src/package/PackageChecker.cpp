#include "package/PackageChecker.h"

#include "core/ProfileFile.h"
#include "engine/EngineContract.h"
#include "engine/EngineLibrary.h"
#include "package/FolderRemoval.h"
#include "package/PackageTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <optional>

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
    return OperatorMessages::text(MessageId::TwoBlfFiles);
}

QString PackageChecker::noBlfMessage()
{
    return OperatorMessages::text(MessageId::NoBlfFile);
}

QString PackageChecker::twoRbliMessage()
{
    return OperatorMessages::text(MessageId::TwoReliableData);
}

QString PackageChecker::calibrationMessage()
{
    return OperatorMessages::text(MessageId::CalibrationErase);
}

QString PackageChecker::unreadableBlfMessage(const QString& blfPath)
{
    return OperatorMessages::text(MessageId::BlfNotText, {QDir::toNativeSeparators(blfPath)});
}

QString PackageChecker::imageCountMessage()
{
    return OperatorMessages::text(MessageId::ImageCountNotNumber);
}

QString PackageChecker::rbliBeyondCountMessage(int image)
{
    return OperatorMessages::text(MessageId::RbliBeyondCount, {QString::number(image)});
}

QString PackageChecker::imageOutsidePackageMessage(int image, const QString& name, const QString& path)
{
    return OperatorMessages::text(MessageId::ImageOutsidePackage, {QString::number(image), name, path});
}

namespace {

// A value as the platform's profile reader hands it over: blanks and tabs around it are already
// gone; one pair of matching quotes around it goes too.
QString unquoted(const QString& value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

bool isWholeNumber(const QString& text)
{
    qsizetype i = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return false;
    }
    return true;
}

// Only a value that every reader takes for 0 turns an image off; anything else ("0x0" apart,
// which no BLF writer produces) may be read as on by some reader, so it counts as on.
bool isOff(const std::optional<QString>& enable)
{
    return enable && isWholeNumber(*enable) && enable->toLongLong() == 0;
}

// The images of the list by number, each key's first value, as an engine that asks for
// "%d_Image_ID_Name" and the like finds them.
struct Image {
    std::optional<QString> id;
    std::optional<QString> enable;
    std::optional<QString> path;
};

QMap<qint64, Image> imagesOf(const QList<QPair<QString, QString>>& entries)
{
    static const QString suffixes[] = {QStringLiteral("_Image_ID_Name"), QStringLiteral("_Image_Enable"),
                                       QStringLiteral("_Image_Path")};
    QMap<qint64, Image> images;
    for (const auto& [key, rawValue] : entries) {
        for (int kind = 0; kind < 3; ++kind) {
            if (!key.endsWith(suffixes[kind], Qt::CaseInsensitive))
                continue;
            const QString digits = key.left(key.size() - suffixes[kind].size());
            bool isNumber = false;
            const qint64 n = digits.toLongLong(&isNumber);
            if (!isNumber || n < 1 || QString::number(n) != digits)
                break;
            Image& image = images[n];
            std::optional<QString>& slot = kind == 0 ? image.id : kind == 1 ? image.enable : image.path;
            if (!slot)
                slot = unquoted(rawValue);
            break;
        }
    }
    return images;
}

// Whether an image path, as the engine takes it (backslashes are separators, a relative path
// starts at the BLF's folder), names a file inside the package once links are followed.
bool insidePackage(const QString& blfFolder, const QString& root, QString path)
{
    path.replace(u'\\', u'/');
    if (path.startsWith(u'/') || (path.size() >= 2 && path.at(1) == u':'))
        return false;
    const QString rootPath = QFileInfo(root).canonicalFilePath();
    if (rootPath.isEmpty())
        return false;
    const QString joined = blfFolder + u'/' + path;
    QString resolved = QFileInfo(joined).canonicalFilePath();
    // A file that is not there cannot be read outside the package either; the engine refuses it.
    // Its path is still judged as written.
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(QFileInfo(blfFolder).canonicalFilePath() + u'/' + path);
    return resolved.startsWith(rootPath + u'/');
}

PackageChecker::ImageList refused(const PackageMessage& message)
{
    PackageChecker::ImageList list;
    list.ok = false;
    list.message = message;
    return list;
}

} // namespace

PackageChecker::ImageList PackageChecker::checkImageList(const QString& blfPath, const QString& packageRoot)
{
    // The BLF is read as the platform's profile reader reads it for the engine, quotes and
    // UTF-16 included: a check that reads it any other way can be walked around.
    const std::optional<ProfileFile::Decoded> decoded = ProfileFile::readDecoded(blfPath);
    if (!decoded || !decoded->wellFormed || decoded->hasNul)
        return refused(PackageMessage::of(MessageId::BlfNotText, {QDir::toNativeSeparators(blfPath)}));

    qint64 count = 0;
    for (const auto& [key, value] : ProfileFile::sectionOf(decoded->text, QStringLiteral("TIM_Configuration"))) {
        if (key.compare(QStringLiteral("Number_of_Images"), Qt::CaseInsensitive) != 0)
            continue;
        const QString number = unquoted(value);
        if (!number.isEmpty()) {
            bool inRange = false;
            count = number.toLongLong(&inRange);
            if (!isWholeNumber(number) || !inRange || count != int(count))
                return refused(PackageMessage::of(MessageId::ImageCountNotNumber));
        }
        break;
    }

    const QMap<qint64, Image> images = imagesOf(ProfileFile::sectionOf(decoded->text, QStringLiteral("Image_List")));
    qint64 rbli = 0;
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        if (!it->id || it->id->left(259) != kRbli)
            continue;
        if (it.key() > count) {
            // The count says the image is not written, yet the list holds it switched on: an
            // engine that walks the list instead of counting would write it.
            if (!isOff(it->enable))
                return refused(
                    PackageMessage::of(MessageId::RbliBeyondCount, {QString::number(qMin<qint64>(it.key(), INT_MAX))}));
            continue;
        }
        if (rbli != 0)
            return refused(PackageMessage::of(MessageId::TwoReliableData));
        rbli = it.key();
    }

    const QString blfFolder = QFileInfo(blfPath).absolutePath();
    const QString root = packageRoot.isEmpty() ? blfFolder : packageRoot;
    for (auto it = images.cbegin(); it != images.cend() && it.key() <= count; ++it) {
        if (isOff(it->enable) || !it->path || it->path->isEmpty())
            continue;
        if (!insidePackage(blfFolder, root, *it->path))
            return refused(
                PackageMessage::of(MessageId::ImageOutsidePackage,
                                   {QString::number(it.key()), it->id.value_or(QString()).left(259), *it->path}));
    }

    ImageList list;
    if (rbli != 0) {
        const std::optional<QString>& enable = images.value(rbli).enable;
        if (!enable || enable->isEmpty())
            list.rbliEnable = 1;
        else if (isOff(enable))
            list.rbliEnable = 0;
        else
            list.rbliEnable = isWholeNumber(*enable) && enable->toInt() != 0 ? enable->toInt() : 1;
    }
    return list;
}

PackageChecker::Result PackageChecker::findAndCheck(const QString& folder, EngineLibrary* paramsLibrary, void* block,
                                                    const PlatformInfoSink& platformInfo,
                                                    const std::function<bool()>& keepGoing)
{
    return handOn(search(folder, keepGoing), paramsLibrary, block, platformInfo);
}

PackageChecker::Result PackageChecker::search(const QString& folder, const std::function<bool()>& keepGoing)
{
    Result result;
    const PackageTree::Listing listing = PackageTree::list(folder, keepGoing);
    if (listing.status == PackageTree::Status::CannotList || listing.status == PackageTree::Status::Cancelled)
        return fail(result, PackageMessage());
    if (listing.status != PackageTree::Status::Ok)
        return fail(result, PackageMessage::of(PackageTree::refusal(listing)));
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
            return fail(result, PackageMessage::of(MessageId::CannotReadFile, {QDir::toNativeSeparators(path)}));
        const QString name = QFileInfo(file).fileName();
        file.close();

        if (path.endsWith(QStringLiteral(".blf"), Qt::CaseSensitive)) {
            if (!blfPath.isEmpty())
                return fail(result, PackageMessage::of(MessageId::TwoBlfFiles));
            blfPath = path;
        }
        if (name.compare(QStringLiteral("PlatformInfo.ini"), Qt::CaseInsensitive) == 0)
            result.platformInfoFiles.append(path);
    }

    if (blfPath.isEmpty()) {
        removeFolderTree(folder);
        result.folderRemoved = true;
        return fail(result, PackageMessage::of(MessageId::NoBlfFile));
    }
    result.blfPath = blfPath;

    const ImageList images = checkImageList(blfPath, folder);
    if (!images.ok)
        return fail(result, images.message);
    if (images.rbliEnable != 0)
        return fail(result, PackageMessage::of(MessageId::CalibrationErase));
    result.ok = true;
    return result;
}

PackageChecker::Result PackageChecker::handOn(Result searched, EngineLibrary* paramsLibrary, void* block,
                                              const PlatformInfoSink& platformInfo)
{
    // Whatever the search met before it stopped, as it met it.
    if (platformInfo) {
        for (const QString& path : std::as_const(searched.platformInfoFiles))
            platformInfo(path);
    }
    if (!searched.ok || paramsLibrary == nullptr)
        return searched;
    auto readBlf = paramsLibrary->resolve<ReadBLFFn>(EngineContract::kReadBLF);
    if (readBlf == nullptr)
        return fail(searched,
                    PackageMessage::engine(PackageMessage::of(EngineLibrary::missingExport(EngineContract::kReadBLF))));
    const std::u16string wide = searched.blfPath.toStdU16String();
    if (!EngineContract::lowByteOk(readBlf(block, wide.c_str())))
        return fail(searched, PackageMessage::engine(PackageMessage::of(MessageId::ReadBlfFailed)));
    return searched;
}
