#include "package/PackageTree.h"

#include "core/FolderListing.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Entries between two keep-going checks: a few hundred microseconds of work.
constexpr int kCheckEvery = 64;

bool isValidUtf8(const std::string& name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(QByteArrayView(name.data(), qsizetype(name.size())));
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

struct Entry {
    std::string name;
    // False when the entry could not be looked at.
    bool known = false;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// One folder being walked: its entries in name order and the next one to take.
struct Frame {
    std::string folder;
    std::vector<Entry> entries;
    size_t next = 0;
};

// Reads a folder's entries and looks at each through the open folder, so no entry's path is
// walked again by the kernel. The folder must still be the one met by its parent (device and
// inode): containment is checked once per level instead of resolving every path.
enum class Read { Ok, CannotOpen, Swapped };
Read readFolder(const std::string& folder, dev_t device, ino_t inode, std::vector<Entry>& entries)
{
    FolderListing listing(folder);
    if (!listing.isOpen())
        return Read::CannotOpen;
    const int fd = listing.fd();
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return Read::CannotOpen;
    if (own.st_dev != device || own.st_ino != inode)
        return Read::Swapped;
    for (std::string& name : listing.names()) {
        Entry item;
        item.name = std::move(name);
        struct stat st {};
        if (::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.known = true;
            item.mode = st.st_mode;
            item.device = st.st_dev;
            item.inode = st.st_ino;
        }
        entries.push_back(std::move(item));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return Read::Ok;
}

class Walker {
public:
    Walker(PackageTree::Listing& listing, const PackageTree::KeepGoing& keepGoing)
        : m_listing(listing), m_keepGoing(keepGoing)
    {}

    // False when the root cannot be listed; a refusal is left in the listing's status.
    bool walk(const std::string& root)
    {
        struct stat st {};
        // The root itself may be reached through a link, as before: only what lies below it
        // must be plain.
        if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        std::vector<Frame> stack(1);
        stack.back().folder = root;
        if (readFolder(root, st.st_dev, st.st_ino, stack.back().entries) != Read::Ok)
            return false;

        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.entries.size()) {
                stack.pop_back();
                continue;
            }
            if (++m_sinceCheck >= kCheckEvery) {
                m_sinceCheck = 0;
                if (m_keepGoing && !m_keepGoing())
                    return refuse(PackageTree::Status::Cancelled, std::string());
            }
            const Entry entry = std::move(frame.entries[frame.next++]);
            std::string path = frame.folder + '/' + entry.name;
            if (!isValidUtf8(entry.name))
                return refuse(PackageTree::Status::BadName, path);
            if (!entry.known || !(S_ISREG(entry.mode) || S_ISDIR(entry.mode)))
                return refuse(PackageTree::Status::NotPlainFile, path);
            if (S_ISREG(entry.mode)) {
                m_listing.files.append(QFile::decodeName(path.c_str()));
                continue;
            }
            Frame child;
            const Read read = readFolder(path, entry.device, entry.inode, child.entries);
            if (read == Read::Swapped)
                return refuse(PackageTree::Status::OutsideFolder, path);
            // A sub-folder that cannot be listed is passed over.
            if (read == Read::CannotOpen)
                continue;
            child.folder = std::move(path);
            // May move the frames: frame is not used after this.
            stack.push_back(std::move(child));
        }
        return true;
    }

private:
    bool refuse(PackageTree::Status status, const std::string& path)
    {
        m_listing.status = status;
        m_listing.files.clear();
        m_listing.offender = QString::fromUtf8(path.data(), qsizetype(path.size()));
        return true;
    }

    PackageTree::Listing& m_listing;
    const PackageTree::KeepGoing& m_keepGoing;
    int m_sinceCheck = 0;
};

} // namespace

PackageTree::Listing PackageTree::list(const QString& folder, const KeepGoing& keepGoing)
{
    Listing listing;
    std::string root = QFile::encodeName(folder).toStdString();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || !Walker(listing, keepGoing).walk(root)) {
        listing.status = Status::CannotList;
        listing.files.clear();
    }
    return listing;
}

OperatorMessage PackageTree::refusal(const Listing& listing)
{
    switch (listing.status) {
    case Status::NotPlainFile:
        return OperatorMessages::message(MessageId::PackageHoldsLink, {listing.offender});
    case Status::OutsideFolder:
        return OperatorMessages::message(MessageId::PackageHoldsOutsideFile, {listing.offender});
    case Status::BadName:
        return OperatorMessages::message(MessageId::PackageHoldsBadName, {listing.offender});
    case Status::Ok:
    case Status::CannotList:
    case Status::Cancelled:
        break;
    }
    return OperatorMessage();
}

QString PackageTree::refusalMessage(const Listing& listing)
{
    return refusal(listing).text;
}
