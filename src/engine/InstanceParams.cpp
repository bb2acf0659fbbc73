/*
 * Obtains the parameter block in three steps, library, allocator export, allocation, stopping at
 * the first that fails with its message in m_failure.
 */
#include "engine/InstanceParams.h"

#include "core/OperatorMessages.h"

#include "engine/EngineContract.h"

InstanceParams::InstanceParams() : m_library(QString::fromLatin1(EngineContract::kParamsLibraryFile)) {}

InstanceParams::~InstanceParams()
{
    // The freeing function lives in the library, so the block has to go before unload() drops that
    // code.
    if (m_pBlock != nullptr) {
        if (auto freeParams = m_library.resolve<FreeInstanceParamsFn>(EngineContract::kFreeInstanceParams))
            freeParams(m_pBlock);
        m_pBlock = nullptr;
    }
    m_library.unload();
}

InstanceParams::Outcome InstanceParams::load(const QString& applicationFolder)
{
    if (!m_library.load(applicationFolder)) {
        m_failure = m_library.loadFailed();
        return Outcome::NoLibrary;
    }
    auto mallocParams = m_library.resolve<MallocInstanceParamsFn>(EngineContract::kMallocInstanceParams);
    if (mallocParams == nullptr) {
        m_failure = OperatorMessages::message(MessageId::ParamsAllocatorMissing, {m_library.fileName()});
        return Outcome::NoExport;
    }
    // A null left by an earlier failed try is asked for again, so load() can be retried.
    if (m_pBlock == nullptr)
        m_pBlock = mallocParams();
    if (m_pBlock == nullptr) {
        m_failure = {MessageId::NoInstanceParams,
                     OperatorMessages::text(MessageId::NoInstanceParams,
                                            {QString::fromLatin1(EngineContract::kParamsLibraryFile)})};
        return Outcome::NoBlock;
    }
    // m_failure keeps the message of an earlier failed try, so only the Outcome tells success.
    return Outcome::Loaded;
}
