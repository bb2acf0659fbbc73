#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <initializer_list>

// One engine library loaded at run time. The executable's folder is tried first (the full path),
// then the bare file name through the system's search, as the libraries' Windows origins did.
// Exports are looked up by name at every use, never cached, so a replaced library is honoured.
class EngineLibrary {
public:
    explicit EngineLibrary(QString fileName);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // A library already loaded is only referenced again.
    bool load(const QString& applicationFolder);
    void unload();
    bool isLoaded() const { return m_library.isLoaded(); }
    QString fileName() const { return m_fileName; }
    // The path the library was loaded from, empty when it is not loaded.
    QString loadedPath() const { return m_library.isLoaded() ? m_library.fileName() : QString(); }

    template <typename Fn> Fn resolve(const char* exportName) const
    {
        if (!m_library.isLoaded())
            return nullptr;
        return reinterpret_cast<Fn>(m_library.resolve(exportName));
    }

    // The names among these that the loaded library does not export (all of them when it is not
    // loaded), in the order given.
    QStringList missingExports(std::initializer_list<const char*> exportNames) const
    {
        QStringList missing;
        for (const char* name : exportNames) {
            if (resolve<void (*)()>(name) == nullptr)
                missing.append(QLatin1String(name));
        }
        return missing;
    }

    // False for a file the loader must not be handed: not a regular file, or an ELF file whose
    // program headers reach past its end (a half-copied library).
    static bool isSafeToLoad(const QString& path);

    // "LoadLibrary for libX.so failed"
    QString loadFailedMessage() const;
    // "GetProcAddress for X failed"
    static QString missingExportMessage(const char* exportName);

private:
    QString m_fileName;
    mutable QLibrary m_library;
};
