// The download engine: starts the simulated device farm on InitializeBL and serves the virtual
// ports on its own threads until TerminateBL.

#include "EngineBlock.h"
#include "EngineExport.h"
#include "Farm.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_control;
std::unique_ptr<engine::Farm> g_farm;

// Stops a farm that still runs when the library is unloaded, so no worker outlives its code.
struct UnloadGuard {
    UnloadGuard() = default;
    UnloadGuard(const UnloadGuard&) = delete;
    UnloadGuard& operator=(const UnloadGuard&) = delete;
    ~UnloadGuard()
    {
        std::lock_guard lock(g_control);
        g_farm.reset();
    }
};
UnloadGuard g_unloadGuard;

bool copyPackage(const void* block, engine::FarmSetup& setup)
{
    const engine::EnginePackage* package = engine::blockPackage(block);
    if (package == nullptr || package->magic != engine::kPackageMagic || package->imageCount == 0)
        return false;
    for (uint32_t i = 0; i < package->imageCount; ++i) {
        const engine::EngineImage& image = package->images[i];
        setup.images.push_back({image.path, image.name, image.offset, image.size, image.crc});
    }
    return true;
}

// The Start benchmark times the program up to this call from outside the process: the clock is
// read on entry, so the stamp marks when the program asked, not what the farm then took. Opt-in,
// so an ordinary run writes nothing; a stamp that cannot be written changes no answer.
void writeInitStamp()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("FERROWIND_INIT_STAMP");
    if (path == nullptr || *path == '\0')
        return;
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // A few bytes to a regular file go whole; a lost stamp only makes the bench fail, never a run.
    [[maybe_unused]] const ssize_t written = ::write(fd, text, static_cast<std::size_t>(length));
    ::close(fd);
}

} // namespace

ENGINE_EXPORT int InitializeBL(void* block)
{
    writeInitStamp();
    // A callback cannot start or stop the farm it runs on.
    if (engine::Farm::onWorkerThread() || !engine::isOurBlock(block))
        return 0;
    try {
        std::lock_guard lock(g_control);
        if (g_farm)
            return 0;
        engine::FarmSetup setup;
        setup.callback = EngineContract::readCallback(block);
        setup.context = EngineContract::readContext(block);
        if (setup.callback == nullptr || setup.context == nullptr || !copyPackage(block, setup))
            return 0;
        setup.eraseAll = engine::blockEraseFlag(block) != 0;
        std::string error;
        if (!engine::loadFarmConfig(setup.config, error) || setup.config.initializeFails)
            return 0;
        auto farm = std::make_unique<engine::Farm>(std::move(setup));
        if (!farm->start())
            return 0;
        g_farm = std::move(farm);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

ENGINE_EXPORT int TerminateBL(void)
{
    if (engine::Farm::onWorkerThread())
        return 0;
    std::lock_guard lock(g_control);
    if (!g_farm)
        return 1;
    // Even when told to answer failure, the farm stops: the program may release the callback's
    // context right after this call, whatever it answered.
    const bool answerFailure = g_farm->setup().config.terminateFails;
    g_farm->stop();
    g_farm.reset();
    return answerFailure ? 0 : 1;
}
