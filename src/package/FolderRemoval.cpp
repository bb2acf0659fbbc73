#include "package/FolderRemoval.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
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

    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr && errno == EACCES) {
        ::chmod(folder.c_str(), st.st_mode | S_IRWXU);
        dir = ::opendir(folder.c_str());
    }
    if (dir != nullptr) {
        // Collect first: deleting while reading a directory stream may skip entries.
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            removeTree(folder + '/' + name, folder);
    }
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
