#pragma once

#include "core/OperatorMessages.h"
#include "engine/EngineLibrary.h"

#include <QString>

// The instance-parameter library and its block: loaded and allocated once, freed through the
// library and unloaded when the object goes, which must be after the engine has stopped. Owned
// by the Station, so the window and the run without a window keep them the same way.
class InstanceParams {
public:
    // How far a load got. The window goes on without a block in every case; the run without a
    // window needs Loaded.
    enum class Outcome { Loaded, NoLibrary, NoExport, NoBlock };

    InstanceParams();
    ~InstanceParams();
    InstanceParams(const InstanceParams&) = delete;
    InstanceParams& operator=(const InstanceParams&) = delete;

    // Loads the library from the application folder (then the system's search) and makes the
    // block, once: a second call keeps the block it has. failureMessage() tells what is missing.
    Outcome load(const QString& applicationFolder);
    // "LoadLibrary for libTallowgate.so failed", "LoadLibrary function failed for
    // libTallowgate.so", or the run's text for a library that gave no block.
    const OperatorMessage& failure() const { return m_failure; }
    QString failureMessage() const { return m_failure.text; }

    // Null when the library is not loaded.
    EngineLibrary* library() { return m_library.isLoaded() ? &m_library : nullptr; }
    const EngineLibrary& loadedLibrary() const { return m_library; }
    // Null when the library or its MallocInstanceParams export was missing.
    void* block() const { return m_pBlock; }

private:
    EngineLibrary m_library;
    void* m_pBlock = nullptr;
    OperatorMessage m_failure;
};
