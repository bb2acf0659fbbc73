#pragma once

#include "core/OperatorMessages.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <initializer_list>

// One engine library loaded at run time. The program folder is tried first (the full path),
// then the bare file name through the system's search, as the libraries' Windows origins did,
// and last our simulator in the program folder's "sim/" subfolder: the device maker's libraries
// dropped in beside the executable always win over the simulator an upgrade puts back. The
// simulator stands in only where no maker's library is found at all: one that is found and does
// not load (half copied, or missing a library of its own) is a failure with the loader's reason,
// never a silent switch to devices that are not written.
// Exports are looked up by name at every use, never cached, so a replaced library is honoured.
class EngineLibrary {
public:
    explicit EngineLibrary(QString fileName);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // A library already loaded is only referenced again. The folder is the application folder;
    // the libraries are looked for in the program folder that goes with it (AppPaths).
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

    // True when the loaded library is our simulated device farm: only ours export the marker.
    bool isSimulator() const { return resolve<const char* (*)()>(kSimulatorMarker) != nullptr; }
    // True once any engine library this process loaded was our simulator. Read by whatever
    // must record that no device was really written (the window, the log, unit records).
    static bool simulatedEngineLoaded();
    // The export that only our simulated libraries carry; it returns a short description.
    static constexpr const char* kSimulatorMarker = "TessellwrightSimulatedEngine";
    // The subfolder of the program folder that holds our simulator.
    static QString simulatorFolderName() { return QStringLiteral("sim"); }

    // False for a file the loader must not be handed: not a regular file, or an ELF file whose
    // program headers reach past its end (a half-copied library).
    static bool isSafeToLoad(const QString& path);

    // A maker's library was found but did not load; loadError() says why.
    bool foundButBroken() const { return !m_strBrokenPath.isEmpty(); }
    // The loader's own words for the library that was found and did not load.
    QString loadError() const { return m_strLoadError; }
    // "LoadLibrary for libX.so failed", or, for a library found that did not load, the path and
    // the loader's reason.
    OperatorMessage loadFailed() const;
    // The same for the engine library at Start, whose text differs by a trailing space.
    OperatorMessage engineLoadFailed() const;
    // "GetProcAddress for X failed"
    static OperatorMessage missingExport(const char* exportName);

private:
    bool loadFile(const QString& path);
    // Empty when the system's search loaded the library, else the loader's reason.
    QString loadFromSystem();
    bool noteLoaded();
    bool noteBroken(const QString& path, const QString& error);

    QString m_fileName;
    QString m_strBrokenPath;
    QString m_strLoadError;
    mutable QLibrary m_library;
};
