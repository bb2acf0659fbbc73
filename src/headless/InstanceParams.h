#pragma once

#include "package/EngineLibrary.h"

#include <QString>

// The instance-parameter library and its block, as the main frame keeps them, for a run without
// a window: loaded and allocated once, freed through the library and unloaded when the object
// goes, which must be after the engine has stopped.
class InstanceParams {
public:
    InstanceParams();
    ~InstanceParams();
    InstanceParams(const InstanceParams&) = delete;
    InstanceParams& operator=(const InstanceParams&) = delete;

    // Loads the library from the application folder (then the system's search) and makes the
    // block. False with failureMessage() set when either is missing.
    bool load(const QString& applicationFolder);
    // The texts of the main frame's start-up boxes: "LoadLibrary for libTallowgate.so failed",
    // "LoadLibrary function failed for libTallowgate.so".
    QString failureMessage() const { return m_strFailure; }

    // Null when the library is not loaded.
    EngineLibrary* library() { return m_library.isLoaded() ? &m_library : nullptr; }
    void* block() const { return m_pBlock; }

private:
    EngineLibrary m_library;
    void* m_pBlock = nullptr;
    QString m_strFailure;
};
