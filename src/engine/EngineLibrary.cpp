#include "engine/EngineLibrary.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> g_simulatedEngineLoaded{false};

// The program header table and every segment's file range must lie inside the file: the loader
// maps them without looking, and a page mapped past the end of a short file raises SIGBUS on
// its first touch, long before the loader could report anything.
template <typename Ehdr, typename Phdr> bool segmentsFit(const QByteArray& header, QFile& file, quint64 size)
{
    if (quint64(header.size()) < sizeof(Ehdr))
        return false;
    Ehdr elf;
    std::memcpy(&elf, header.constData(), sizeof elf);
    if (elf.e_phnum == 0)
        return true;
    if (elf.e_phentsize != sizeof(Phdr))
        return false;
    const quint64 tableSize = quint64(elf.e_phnum) * sizeof(Phdr);
    if (elf.e_phoff > size || tableSize > size - elf.e_phoff)
        return false;
    if (!file.seek(qint64(elf.e_phoff)))
        return false;
    const QByteArray table = file.read(qint64(tableSize));
    if (quint64(table.size()) != tableSize)
        return false;
    for (quint64 i = 0; i < elf.e_phnum; ++i) {
        Phdr segment;
        std::memcpy(&segment, table.constData() + i * sizeof(Phdr), sizeof segment);
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)
            return false;
    }
    return true;
}

} // namespace

EngineLibrary::EngineLibrary(QString fileName) : m_fileName(std::move(fileName)) {}

EngineLibrary::~EngineLibrary()
{
    unload();
}

bool EngineLibrary::isSafeToLoad(const QString& path)
{
    // A fifo would block the loader and a device or folder is no library.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const quint64 size = quint64(file.size());
    const QByteArray header = file.read(sizeof(Elf64_Ehdr));
    // Whatever is not an ELF file the loader refuses by itself, without mapping it.
    if (header.size() < EI_NIDENT || std::memcmp(header.constData(), ELFMAG, SELFMAG) != 0)
        return true;
    if (header.at(EI_CLASS) == ELFCLASS64)
        return segmentsFit<Elf64_Ehdr, Elf64_Phdr>(header, file, size);
    if (header.at(EI_CLASS) == ELFCLASS32)
        return segmentsFit<Elf32_Ehdr, Elf32_Phdr>(header, file, size);
    return true;
}

bool EngineLibrary::load(const QString& applicationFolder)
{
    if (m_library.isLoaded())
        return true;
    m_strBrokenPath.clear();
    m_strLoadError.clear();
    const QDir program(AppPaths::programFolderFor(applicationFolder));
    // QLibrary given a bare name ignores the executable's run path, so the folder is asked
    // explicitly before the system's search.
    const QString beside = program.filePath(m_fileName);
    const QFileInfo besideInfo(beside);
    if (besideInfo.exists() || besideInfo.isSymLink()) {
        if (!isSafeToLoad(beside))
            return noteBroken(beside, QStringLiteral("not a complete library file"));
        if (loadFile(beside))
            return noteLoaded();
        return noteBroken(beside, m_library.errorString());
    }
    if (const QString systemError = loadFromSystem(); systemError.isEmpty())
        return noteLoaded();
    else if (!systemError.contains(m_fileName + QStringLiteral(": cannot open shared object file")))
        return noteBroken(m_fileName, systemError);
    if (loadFile(program.filePath(simulatorFolderName() + QLatin1Char('/') + m_fileName)))
        return noteLoaded();
    // The failure the operator is told about is the one of the system's search.
    m_library.setFileName(m_fileName);
    return false;
}

QString EngineLibrary::loadFromSystem()
{
    m_library.setFileName(m_fileName);
    if (m_library.load())
        return QString();
    // QLibrary's text mixes the names it tried; the dynamic loader's own reason names the file it
    // could not open, which tells a library the search does not find from one it finds and
    // cannot load (one of its own libraries missing, say).
    ::dlerror();
    void* handle = ::dlopen(QFile::encodeName(m_fileName).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (handle != nullptr) {
        ::dlclose(handle);
        return m_library.errorString();
    }
    const char* error = ::dlerror();
    return error != nullptr ? QString::fromLocal8Bit(error) : m_library.errorString();
}

bool EngineLibrary::loadFile(const QString& path)
{
    if (!QFileInfo::exists(path) || !isSafeToLoad(path))
        return false;
    m_library.setFileName(path);
    return m_library.load();
}

bool EngineLibrary::noteBroken(const QString& path, const QString& error)
{
    m_strBrokenPath = path;
    m_strLoadError = error;
    m_library.setFileName(m_fileName);
    return false;
}

bool EngineLibrary::noteLoaded()
{
    if (isSimulator())
        g_simulatedEngineLoaded.store(true);
    return true;
}

bool EngineLibrary::simulatedEngineLoaded()
{
    return g_simulatedEngineLoaded.load();
}

void EngineLibrary::unload()
{
    if (m_library.isLoaded())
        m_library.unload();
}

OperatorMessage EngineLibrary::loadFailed() const
{
    if (foundButBroken())
        return OperatorMessages::message(MessageId::LibraryBroken,
                                         {QDir::toNativeSeparators(m_strBrokenPath), m_strLoadError});
    return OperatorMessages::message(MessageId::LibraryLoadFailed, {m_fileName});
}

OperatorMessage EngineLibrary::engineLoadFailed() const
{
    if (foundButBroken())
        return loadFailed();
    return OperatorMessages::message(MessageId::EngineLoadFailed, {m_fileName});
}

OperatorMessage EngineLibrary::missingExport(const char* exportName)
{
    return OperatorMessages::message(MessageId::ExportLookupFailed, {QLatin1String(exportName)});
}
