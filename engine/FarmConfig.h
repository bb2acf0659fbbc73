#pragma once

// The farm's configuration: "Ferrowind.ini" beside libFerrowind.so, or the file named by
// FERROWIND_CONFIG. Every key is optional; engine/README.md lists them with their defaults.

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// One report of a scenario file, ready to be copied into a record.
struct ScenarioLine {
    int lineNumber = 0;
    int64_t delayMs = 0;
    int32_t stage = 0;
    int32_t state = 0;
    int32_t value = 0;
    int64_t startOffset = 0;
    std::u16string address; // longer than the field means: fill it without a terminator
    std::u16string message;
};

struct FarmConfig {
    int ports = 8;
    int threads = 4;
    double rateBytesPerSecond = 64 * 1024;
    double burnBytesPerSecond = 256 * 1024;
    uint64_t loaderBytes = 48 * 1024;
    double timeScale = 1.0;
    double failRate = 0.03;
    double burnErrorRate = 0.01;
    uint64_t seed = 0;
    double arrivalSeconds = 1.5;
    double pauseSeconds = 3.0;
    int64_t devicesPerPort = 0; // 0: no limit
    bool storm = false;
    // Each device says its own unique ID in a debug line after the boot loader's banner; a device
    // that failed comes back (same ID) until it passes, as an operator retries a unit.
    bool deviceIds = false;
    bool initializeFails = false;
    bool terminateFails = false;
    std::string scenarioPath;
    std::vector<ScenarioLine> scenario;
};

// Finds and reads the configuration and its scenario file. False when FERROWIND_CONFIG names a
// file that cannot be read, or the scenario cannot be read or parsed; error then says why.
// Without FERROWIND_CONFIG and without a file beside the library, the defaults hold.
bool loadFarmConfig(FarmConfig& config, std::string& error);

// Parses scenario text; false with error naming the first bad line.
bool parseScenario(const std::string& text, std::vector<ScenarioLine>& lines, std::string& error);

} // namespace engine
