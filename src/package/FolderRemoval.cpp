#include "package/FolderRemoval.h"

#include "core/FolderListing.h"

#include <QFile>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The folder's write bit decides whether its entries can go; the entry's own bit is what the
// operator sees as read-only. Both are restored to writable before the second try.
void makeWritable(const std::string& path, const std::string& parent)
{
    struct stat st {};
    // The folder that holds the tree is not ours to change: only folders inside it are.
    if (!parent.empty() && ::lstat(parent.c_str(), &st) == 0)
        ::chmod(parent.c_str(), st.st_mode | S_IRWXU);
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
}

bool removeEntry(const std::string& path, const std::string& parent, bool isFolder)
{
    auto attempt = [&] { return isFolder ? ::rmdir(path.c_str()) == 0 : ::unlink(path.c_str()) == 0; };
    if (attempt())
        return true;
    makeWritable(path, parent);
    return attempt();
}

bool removeTree(const std::string& folder, const std::string& parent)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return removeEntry(folder, parent, false);

    std::vector<std::string> names;
    {
        FolderListing listing(folder);
        if (!listing.isOpen() && errno == EACCES) {
            ::chmod(folder.c_str(), st.st_mode | S_IRWXU);
            listing.reopen();
        }
        // Collect first, closed before anything goes.
        names = listing.names();
    }
    for (const std::string& name : names)
        removeTree(folder + '/' + name, folder);
    return removeEntry(folder, parent, true);
}

} // namespace

bool removeFolderTree(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    std::string root = QFile::encodeName(folder).toStdString();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return removeTree(root, std::string());
}
