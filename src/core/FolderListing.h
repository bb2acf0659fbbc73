#pragma once

#include <string>
#include <vector>

#include <dirent.h>

// One open folder and its entries, "." and ".." left out, in the order the system gives them.
// The folder stays open while the object lives, so entries can be looked at through fd()
// without the kernel walking their paths again. The one place that reads folders this way.
class FolderListing {
public:
    explicit FolderListing(const std::string& folder);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // False when the folder could not be opened; errno tells why.
    bool isOpen() const { return m_dir != nullptr; }
    // Tries again, for a caller that has just made the folder readable.
    bool reopen();
    // The open folder's descriptor, for fstat and fstatat; -1 when closed.
    int fd() const;
    // Reads every entry name; collect first, since removing while reading may skip entries.
    std::vector<std::string> names();

private:
    std::string m_folder;
    DIR* m_dir = nullptr;
};
