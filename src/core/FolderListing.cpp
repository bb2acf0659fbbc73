/*
 * Holds one directory stream from construction to destruction; a failed open leaves it null, which
 * fd() reports as -1 and names() as an empty list.
 */
#include "core/FolderListing.h"

FolderListing::FolderListing(const std::string& folder) : m_folder(folder), m_dir(::opendir(folder.c_str())) {}

FolderListing::~FolderListing()
{
    if (m_dir != nullptr)
        ::closedir(m_dir);
}

bool FolderListing::reopen()
{
    if (m_dir != nullptr)
        ::closedir(m_dir);
    m_dir = ::opendir(m_folder.c_str());
    return m_dir != nullptr;
}

int FolderListing::fd() const
{
    return m_dir != nullptr ? ::dirfd(m_dir) : -1;
}

std::vector<std::string> FolderListing::names()
{
    std::vector<std::string> result;
    if (m_dir == nullptr)
        return result;
    // The loop leaves the stream at its end, so a full second listing needs reopen() first.
    while (dirent* entry = ::readdir(m_dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            result.push_back(name);
    }
    return result;
}
