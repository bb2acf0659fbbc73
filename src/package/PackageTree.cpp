#include "package/PackageTree.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool isValidUtf8(const std::string& name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(QByteArrayView(name.data(), qsizetype(name.size())));
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

std::string realPathOf(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

class Walker {
public:
    explicit Walker(std::string realRoot) : m_realRoot(std::move(realRoot)) {}

    // False when the folder cannot be opened; a refusal is left in the listing's status.
    bool walk(const std::string& folder, PackageTree::Listing& listing)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            return false;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());

        for (const std::string& name : names) {
            const std::string path = folder + '/' + name;
            if (!isValidUtf8(name))
                return refuse(listing, PackageTree::Status::BadName, path);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                return refuse(listing, PackageTree::Status::NotPlainFile, path);
            if (!isInside(path))
                return refuse(listing, PackageTree::Status::OutsideFolder, path);
            if (S_ISDIR(st.st_mode)) {
                walk(path, listing);
                if (listing.status != PackageTree::Status::Ok)
                    return true;
            } else {
                listing.files.append(QFile::decodeName(path.c_str()));
            }
        }
        return true;
    }

private:
    bool isInside(const std::string& path) const
    {
        const std::string real = realPathOf(path);
        return real.size() > m_realRoot.size() && real.compare(0, m_realRoot.size(), m_realRoot) == 0 &&
               real[m_realRoot.size()] == '/';
    }

    static bool refuse(PackageTree::Listing& listing, PackageTree::Status status, const std::string& path)
    {
        listing.status = status;
        listing.files.clear();
        listing.offender = QString::fromUtf8(path.data(), qsizetype(path.size()));
        return true;
    }

    std::string m_realRoot;
};

} // namespace

PackageTree::Listing PackageTree::list(const QString& folder)
{
    Listing listing;
    std::string root = QFile::encodeName(folder).toStdString();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string realRoot = realPathOf(root);
    if (realRoot.empty() || !Walker(realRoot).walk(root, listing)) {
        listing.status = Status::CannotList;
        listing.files.clear();
    }
    return listing;
}

QString PackageTree::refusalMessage(const Listing& listing)
{
    switch (listing.status) {
    case Status::NotPlainFile:
        return QStringLiteral("The package holds a link or special file: %1\nPlease check!").arg(listing.offender);
    case Status::OutsideFolder:
        return QStringLiteral("The package holds a file outside its folder: %1\nPlease check!").arg(listing.offender);
    case Status::BadName:
        return QStringLiteral("The package holds a file name that is not valid UTF-8: %1\nPlease check!")
            .arg(listing.offender);
    case Status::Ok:
    case Status::CannotList:
        break;
    }
    return QString();
}
