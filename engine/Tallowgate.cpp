// The instance-parameter library: allocates the block the program hands to every export, reads
// a BLF or an FBF package into a description of the images our devices download, and keeps the
// erase flag. Every export answers bad input with failure; none of them throws.

#include "EngineBlock.h"
#include "EngineExport.h"
#include "EngineFile.h"
#include "EngineText.h"
#include "IniReader.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

using engine::EngineImage;
using engine::EnginePackage;

// More images than any real package carries; a larger count is taken as a broken file.
constexpr long long kMaxImages = 256;

// One image as the readers gather it, in ordinary C++ objects, so an exception halfway through a
// file leaks nothing; makePackage then copies the list into C allocations.
struct ImageSource {
    std::string path;
    std::string name;
    // Where the image starts within path: 0 for a BLF image, which is a file of its own, and a
    // position inside the package for an FBF image.
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Frees exactly imageCount paths, so the count must cover only images whose path is set. Null is
// accepted, which lets callers pass on a block's package without checking that it has one.
void freePackage(EnginePackage* package)
{
    if (package == nullptr)
        return;
    for (uint32_t i = 0; i < package->imageCount; ++i)
        std::free(package->images[i].path);
    std::free(package->images);
    package->magic = 0;
    std::free(package);
}

// Returns null when memory runs out, with everything allocated so far released. Sources must not
// be empty, because calloc may answer null for zero elements; both readers refuse an empty list.
EnginePackage* makePackage(engine::PackageKind kind, const std::vector<ImageSource>& sources)
{
    auto* package = static_cast<EnginePackage*>(std::calloc(1, sizeof(EnginePackage)));
    if (package == nullptr)
        return nullptr;
    package->magic = engine::kPackageMagic;
    package->kind = kind;
    package->images = static_cast<EngineImage*>(std::calloc(sources.size(), sizeof(EngineImage)));
    if (package->images == nullptr) {
        std::free(package);
        return nullptr;
    }
    for (const ImageSource& source : sources) {
        // imageCount serves as the next free index and rises only once the image is complete, so
        // freePackage is correct at any point of the loop.
        EngineImage& image = package->images[package->imageCount];
        image.path = static_cast<char*>(std::malloc(source.path.size() + 1));
        if (image.path == nullptr) {
            freePackage(package);
            return nullptr;
        }
        std::memcpy(image.path, source.path.c_str(), source.path.size() + 1);
        std::snprintf(image.name, sizeof image.name, "%s", source.name.c_str());
        image.offset = source.offset;
        image.size = source.size;
        image.crc = source.crc;
        ++package->imageCount;
    }
    return package;
}

// Replaces the block's package; a failed read leaves the block without one, so a later
// InitializeBL cannot start on a package that was meant to be replaced.
int installPackage(void* block, EnginePackage* package)
{
    // The old package goes first in every case; passing null is how the exports report failure and
    // empty the block in one step.
    freePackage(engine::blockPackage(block));
    engine::setBlockPackage(block, package);
    return package != nullptr ? 1 : 0;
}

// All or nothing: one enabled image without a path, or one whose file cannot be read, fails the
// whole list.
bool readBlfImages(const std::string& blfPath, std::vector<ImageSource>& images)
{
    engine::IniReader blf;
    if (!blf.load(blfPath))
        return false;
    // A missing key reads as 0 and is refused like an empty list.
    const long long count = blf.number("TIM_Configuration", "Number_of_Images", 0);
    if (count <= 0 || count > kMaxImages)
        return false;
    const std::string folder = engine::folderOf(blfPath);
    for (long long n = 1; n <= count; ++n) {
        const std::string prefix = std::to_string(n);
        // Images are numbered from 1, so the second one's key is "2_Image_Enable". A missing key
        // means enabled, while a value that does not start with a number reads as 0 and skips the
        // image.
        if (blf.number("Image_List", prefix + "_Image_Enable", 1) == 0)
            continue;
        const std::string relative = blf.text("Image_List", prefix + "_Image_Path");
        if (relative.empty())
            return false;
        ImageSource image;
        image.path = engine::resolvePath(folder, relative);
        // Cut to leave room for the terminator in the fixed name field.
        image.name = blf.text("Image_List", prefix + "_Image_ID_Name").substr(0, engine::kImageNameBytes - 1);
        // The order matters: the size found first is the length the checksum then runs over.
        if (!engine::regularFileSize(image.path, image.size) || !engine::crcOfFile(image.path, image.size, image.crc))
            return false;
        images.push_back(std::move(image));
    }
    // A list whose images are all disabled counts as a failure.
    return !images.empty();
}

uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would not
    // fit a signed int. Going byte by byte also works at any alignment and on any host byte order.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Our FBF package: a zip archive whose entries are stored uncompressed; every file entry is one
// image, downloaded in the order of the archive's directory straight from the package file.
bool readFbfImages(const std::string& packagePath, std::vector<ImageSource>& images)
{
    uint64_t fileSize = 0;
    // 22 bytes is the fixed part of a zip's end record; the check also keeps the subtraction of 22
    // further down from wrapping.
    if (!engine::regularFileSize(packagePath, fileSize) || fileSize < 22)
        return false;

    // A comment of up to 65535 bytes may follow the end record, so the last 65557 bytes are enough
    // to find it.
    const uint64_t tailSize = fileSize < 22 + 65535 ? fileSize : 22 + 65535;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (!engine::readAt(packagePath, fileSize - tailSize, tail.data(), tail.size()))
        return false;
    // One past the last place where a whole record fits, because the loop decrements before it
    // looks: a tail of 100 bytes starts with end at 79 and tests 78 first. Searching backwards
    // picks the signature nearest the end of the file.
    std::size_t end = tail.size() - 22 + 1;
    std::size_t eocd = std::string::npos;
    while (end-- > 0) {
        if (le32(&tail[end]) == 0x06054b50) {
            eocd = end;
            break;
        }
    }
    if (eocd == std::string::npos)
        return false;
    const unsigned char* record = &tail[eocd];
    const uint64_t eocdPosition = fileSize - tailSize + eocd;
    const uint16_t entries = le16(record + 10);
    const uint32_t directorySize = le32(record + 12);
    const uint32_t directoryOffset = le32(record + 16);
    // Split archives and zip64 archives are not ours.
    if (le16(record + 4) != 0 || le16(record + 6) != 0 || entries == 0xFFFF || directoryOffset == 0xFFFFFFFF)
        return false;
    // The sum is taken in 64 bits so two large 32-bit values cannot wrap past the test, which also
    // bounds the allocation below by the file's size.
    if (entries == 0 || entries > kMaxImages || uint64_t{directoryOffset} + directorySize > eocdPosition)
        return false;

    std::vector<unsigned char> directory(directorySize);
    if (!engine::readAt(packagePath, directoryOffset, directory.data(), directory.size()))
        return false;
    std::size_t at = 0;
    for (uint16_t i = 0; i < entries; ++i) {
        // A directory entry has 46 fixed bytes, and they must all be there before any field is
        // read.
        if (at + 46 > directory.size() || le32(&directory[at]) != 0x02014b50)
            return false;
        const unsigned char* entry = &directory[at];
        const uint16_t flags = le16(entry + 8);
        const uint16_t method = le16(entry + 10);
        const uint32_t crc = le32(entry + 16);
        const uint32_t packedSize = le32(entry + 20);
        const uint32_t size = le32(entry + 24);
        const uint16_t nameLength = le16(entry + 28);
        // Name, extra field and comment follow the fixed part, each with its own length, so the
        // next entry's place is known only from this one.
        const std::size_t next = at + 46 + nameLength + le16(entry + 30) + le16(entry + 32);
        const uint32_t localOffset = le32(entry + 42);
        if (next > directory.size())
            return false;
        const std::string name(reinterpret_cast<const char*>(entry + 46), nameLength);
        // Advanced before the folder test, so skipping a folder entry still moves on.
        at = next;
        if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
            continue;
        // Images are read in place from the package, so an encrypted (flag bit 0) or compressed
        // entry is unusable. 0xFFFFFFFF marks a value kept in zip64 fields.
        if ((flags & 1) != 0 || method != 0 || packedSize != size || size == 0xFFFFFFFF || localOffset == 0xFFFFFFFF)
            return false;

        unsigned char local[30];
        if (!engine::readAt(packagePath, localOffset, local, sizeof local) || le32(local) != 0x04034b50)
            return false;
        ImageSource image;
        image.path = packagePath;
        // The local header repeats the name and has an extra field whose length may differ from
        // the directory's, so its own lengths count. A header at 0 with an 8-byte name and no
        // extra field puts the data at 38.
        image.offset = uint64_t{localOffset} + 30 + le16(local + 26) + le16(local + 28);
        image.size = size;
        // Image data must end before the directory begins, which keeps the checksum's read within
        // the file.
        if (image.offset + image.size > directoryOffset)
            return false;
        const auto slash = name.find_last_of("/\\");
        // Only the last part of the name is kept: "img/boot.bin" becomes "boot.bin".
        image.name =
            (slash == std::string::npos ? name : name.substr(slash + 1)).substr(0, engine::kImageNameBytes - 1);
        image.crc = 0;
        // Computed from the stored bytes and compared with the directory's value, so a damaged
        // package fails here and not during a download.
        if (!engine::crcOfRange(packagePath, image.offset, image.size, image.crc) || image.crc != crc)
            return false;
        images.push_back(std::move(image));
    }
    return !images.empty();
}

} // namespace

// Returns a zeroed block carrying the magic value, or null when memory runs out. The program gives
// it back through FreeInstanceParams, which also frees its package.
ENGINE_EXPORT void* MallocInstanceParams(void)
{
    void* block = std::calloc(1, engine::kBlockSize);
    if (block != nullptr)
        std::memcpy(static_cast<char*>(block) + engine::kMagicOffset, &engine::kBlockMagic, sizeof engine::kBlockMagic);
    return block;
}

ENGINE_EXPORT void FreeInstanceParams(void* block)
{
    if (!engine::isOurBlock(block))
        return;
    // The package must go while the block that leads to it is still readable.
    freePackage(engine::blockPackage(block));
    std::memset(block, 0, engine::kBlockSize);
    std::free(block);
}

// Answers 1 only when a new package is in place. Any failure past the block check, out of memory
// included, removes the previous package as well; a foreign block is left untouched.
ENGINE_EXPORT int ReadBLF(void* block, const char16_t* blfPath)
{
    if (!engine::isOurBlock(block))
        return 0;
    // Strings and vectors may throw, and no exception may cross into the calling program.
    try {
        std::string path;
        std::vector<ImageSource> images;
        if (!engine::utf16ToUtf8(blfPath, path) || !readBlfImages(path, images))
            return installPackage(block, nullptr);
        return installPackage(block, makePackage(engine::PackageKind::Blf, images));
    } catch (const std::exception&) {
        return installPackage(block, nullptr);
    }
}

// Works like ReadBLF for an FBF file, but takes the path first and the block second.
ENGINE_EXPORT int DownloadWithPackage(const char16_t* packagePath, void* block)
{
    if (!engine::isOurBlock(block))
        return 0;
    try {
        std::string path;
        std::vector<ImageSource> images;
        if (!engine::utf16ToUtf8(packagePath, path) || !readFbfImages(path, images))
            return installPackage(block, nullptr);
        return installPackage(block, makePackage(engine::PackageKind::Fbf, images));
    } catch (const std::exception&) {
        return installPackage(block, nullptr);
    }
}

ENGINE_EXPORT int SetEraseFlashStatus(void* block, int32_t flag)
{
    if (!engine::isOurBlock(block))
        return 0;
    // Stored as given; InitializeBL takes any value other than 0 as a request to erase all.
    engine::setBlockEraseFlag(block, flag);
    return 1;
}
