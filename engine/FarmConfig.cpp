/*
 * Finds the configuration file, turns its keys into a bounded FarmConfig and loads the scenario it
 * names. loadFarmConfig() picks the path, reads each key with a default and clamps the numbers
 * into range, then passes the scenario's text to parseScenario(), which splits every line into
 * seven fields and converts them with parseInteger() and parseText(). Numbers out of range in the
 * configuration are clamped, whereas a bad scenario field fails the whole load with a message.
 * Having no configuration file is an error only when the environment names one.
 */
#include "FarmConfig.h"

#include "EngineText.h"
#include "IniReader.h"
#include "engine/DeviceStatusRecord.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace engine {

namespace {

constexpr char kSection[] = "Ferrowind";

// Asks the dynamic loader which module contains loadFarmConfig(), so the answer follows the
// library and not the current directory. Only when that fails does "." stand in.
std::string libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadFarmConfig), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    return folderOf(info.dli_fname);
}

// Tests by opening for reading, so a file that exists but cannot be opened counts as absent.
bool fileExists(const std::string& path)
{
    std::ifstream file(path);
    return static_cast<bool>(file);
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Accepts an optional sign and decimal or 0x digits, and the whole text must be used up: "12a" and
// an empty text fail. out is left alone on failure.
template <typename T> bool parseInteger(const std::string& text, T& out)
{
    std::string_view view = text;
    bool negative = false;
    // Taken off by hand because from_chars accepts no plus sign, and no minus for an unsigned
    // type.
    if (!view.empty() && (view.front() == '-' || view.front() == '+')) {
        negative = view.front() == '-';
        view.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is not long enough, stays decimal and fails at the x.
    if (view.size() > 2 && view[0] == '0' && (view[1] == 'x' || view[1] == 'X')) {
        base = 16;
        view.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto parsed = std::from_chars(view.data(), view.data() + view.size(), magnitude, base);
    if (view.empty() || parsed.ec != std::errc() || parsed.ptr != view.data() + view.size())
        return false;
    // Hexadecimal values are bit patterns (0xFFFFFFFF is -1 in a signed 32-bit field).
    if (base == 16 && !negative && magnitude <= UINT32_MAX && sizeof(T) == 4) {
        out = static_cast<T>(static_cast<uint32_t>(magnitude));
        return true;
    }
    // For a 32-bit field "2147483648" is refused here, while "0x80000000" was already taken above
    // as a bit pattern. A 64-bit field takes hexadecimal as a plain number, so 0xFFFFFFFF is
    // 4294967295 there.
    const auto signedValue = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (magnitude > static_cast<uint64_t>(INT64_MAX) || signedValue < std::numeric_limits<T>::min() ||
        signedValue > std::numeric_limits<T>::max())
        return false;
    out = static_cast<T>(signedValue);
    return true;
}

bool appendUtf8(const std::string& text, std::u16string& out)
{
    if (text.empty())
        return true;
    // UTF-8 never needs more UTF-16 units than it has bytes; the extra unit is for the terminator.
    std::u16string units(text.size() + 1, u'\0');
    const std::size_t n = utf8ToField(text, units.data(), units.size());
    out.append(units.data(), n);
    return true;
}

// Escapes: \\ \n \t \s (a blank, for leading or trailing ones) \| and \uXXXX (one UTF-16 unit).
// "{fill:C}" stands for the whole field filled with C, without a terminator.
bool parseText(const std::string& raw, std::size_t capacity, std::u16string& out)
{
    out.clear();
    // Collects UTF-8 bytes until they can be converted together, because converting byte by byte
    // would split multi-byte characters.
    std::string pending;
    std::size_t i = 0;
    // Longer than 7 means at least one character between "{fill:" and the brace. For "{fill:A}", 8
    // characters long, the body is the 1 character at position 6.
    const bool fill = raw.rfind("{fill:", 0) == 0 && raw.size() > 7 && raw.back() == '}';
    const std::string body = fill ? raw.substr(6, raw.size() - 7) : raw;
    while (i < body.size()) {
        const char c = body[i];
        if (c != '\\') {
            pending += c;
            ++i;
            continue;
        }
        // A lone backslash at the end escapes nothing and is refused.
        if (i + 1 >= body.size())
            return false;
        const char e = body[i + 1];
        i += 2;
        switch (e) {
        case '\\':
            pending += '\\';
            break;
        case 'n':
            pending += '\n';
            break;
        case 't':
            pending += '\t';
            break;
        case 's':
            pending += ' ';
            break;
        case '|':
            pending += '|';
            break;
        case 'u': {
            if (i + 4 > body.size())
                return false;
            unsigned code = 0;
            const auto parsed = std::from_chars(body.data() + i, body.data() + i + 4, code, 16);
            // from_chars stops at the first character that is not a hexadecimal digit, so the end
            // pointer proves that all four were.
            if (parsed.ec != std::errc() || parsed.ptr != body.data() + i + 4)
                return false;
            // The text before the escape goes out first to keep the order. The unit itself
            // bypasses UTF-8, which lets a scenario send half of a surrogate pair.
            appendUtf8(pending, out);
            pending.clear();
            out += static_cast<char16_t>(code);
            i += 4;
            break;
        }
        default:
            return false;
        }
    }
    appendUtf8(pending, out);
    if (fill) {
        // The fill must be a single UTF-16 unit; a character that needs a surrogate pair is
        // refused.
        if (out.size() != 1)
            return false;
        // Exactly the field's capacity, which makes copyField() leave out the terminator.
        out.assign(capacity, out.front());
    }
    return true;
}

// ok tells an unreadable file from an empty one, since both return an empty string.
std::string readWholeFile(const std::string& path, bool& ok)
{
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    std::ostringstream content;
    if (ok)
        content << file.rdbuf();
    return content.str();
}

} // namespace

// Stops at the first bad line; the lines parsed before it stay in the output.
bool parseScenario(const std::string& text, std::vector<ScenarioLine>& lines, std::string& error)
{
    lines.clear();
    std::istringstream input(text);
    std::string line;
    int number = 0;
    while (std::getline(input, line)) {
        // Blank and comment lines count too, so the number matches the file. It also goes out with
        // each report.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string item = trimmed(line);
        if (item.empty() || item.front() == '#')
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Six separators: the message is everything after the sixth, '|' included.
        while (fields.size() < 6) {
            // For "100|1|5|20|0|1-1.1|Loading a|b" this takes six fields and leaves "Loading a|b"
            // as the message.
            const auto bar = line.find('|', start);
            if (bar == std::string::npos)
                break;
            fields.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        if (fields.size() != 6) {
            error = "scenario line " + std::to_string(number) + ": expected 7 fields";
            return false;
        }
        fields.push_back(line.substr(start));
        // Trimming comes before the escapes are read, so blanks written as \s survive it.
        for (auto& field : fields)
            field = trimmed(field);

        ScenarioLine report;
        report.lineNumber = number;
        // A negative delay is refused because it would move the due time backwards.
        if (!parseInteger(fields[0], report.delayMs) || report.delayMs < 0 || !parseInteger(fields[1], report.stage) ||
            !parseInteger(fields[2], report.state) || !parseInteger(fields[3], report.value) ||
            !parseInteger(fields[4], report.startOffset) ||
            !parseText(fields[5], kDeviceAddressUnits, report.address) ||
            !parseText(fields[6], kDeviceMessageUnits, report.message)) {
            error = "scenario line " + std::to_string(number) + ": bad field";
            return false;
        }
        lines.push_back(std::move(report));
    }
    return true;
}

bool loadFarmConfig(FarmConfig& config, std::string& error)
{
    config = FarmConfig{};
    std::string path;
    const char* named = std::getenv("FERROWIND_CONFIG");
    // A variable that is set but empty counts as not set.
    if (named != nullptr && named[0] != '\0') {
        path = named;
    } else {
        path = libraryFolder() + "/Ferrowind.ini";
        // Installed, the simulator sits in "sim/" below the program folder, while the engineer
        // keeps the farm's configuration beside the executable.
        const std::string folder = libraryFolder();
        // From "/opt/app/sim" this makes "/opt/app/Ferrowind.ini"; for any other folder it stays
        // empty and is not tried.
        const std::string up = folder.size() > 4 && folder.compare(folder.size() - 4, 4, "/sim") == 0
                                   ? folder.substr(0, folder.size() - 4) + "/Ferrowind.ini"
                                   : std::string();
        if (!fileExists(path))
            path = !up.empty() && fileExists(up) ? up : std::string();
    }

    IniReader ini;
    // A path from the environment has not been tested yet, so a wrong one is reported here instead
    // of falling back to defaults. An empty path skips loading.
    if (!path.empty() && !ini.load(path)) {
        error = "cannot read " + path;
        return false;
    }
    // Values outside the range move to its nearer end: 0 ports become 1, and 10000 become 4096.
    auto integer = [&](const char* key, long long fallback, long long low, long long high) {
        return std::clamp(ini.number(kSection, key, fallback), low, high);
    };
    auto real = [&](const char* key, double fallback, double low, double high) {
        return std::clamp(ini.real(kSection, key, fallback), low, high);
    };
    config.ports = static_cast<int>(integer("Ports", config.ports, 1, 4096));
    config.threads = static_cast<int>(integer("Threads", config.threads, 1, 64));
    // The lower limits of the rates and the time scale stay above zero because the farm divides by
    // them.
    config.rateBytesPerSecond = real("RateBytesPerSecond", config.rateBytesPerSecond, 1.0, 1e12);
    config.burnBytesPerSecond = real("BurnBytesPerSecond", config.burnBytesPerSecond, 1.0, 1e12);
    config.loaderBytes = static_cast<uint64_t>(integer("LoaderBytes", 48 * 1024, 0, 1LL << 40));
    config.timeScale = real("TimeScale", config.timeScale, 1e-3, 1e9);
    config.failRate = real("FailRate", config.failRate, 0.0, 1.0);
    config.burnErrorRate = real("BurnErrorRate", config.burnErrorRate, 0.0, 1.0);
    config.arrivalSeconds = real("ArrivalSeconds", config.arrivalSeconds, 0.0, 3600.0);
    config.pauseSeconds = real("PauseSeconds", config.pauseSeconds, 0.0, 3600.0);
    config.devicesPerPort = integer("DevicesPerPort", 0, 0, INT64_MAX);
    config.storm = integer("Storm", 0, 0, 1) != 0;
    config.deviceIds = integer("DeviceIds", 0, 0, 1) != 0;
    config.initializeFails = integer("InitializeBLFails", 0, 0, 1) != 0;
    config.terminateFails = integer("TerminateBLFails", 0, 0, 1) != 0;
    if (ini.hasKey(kSection, "Seed")) {
        const std::string seed = ini.text(kSection, "Seed");
        // Parsed directly because integer() works in long long, which cannot hold the upper half
        // of the seed's range. Text that does not start with a digit leaves the seed at 0.
        std::from_chars(seed.data(), seed.data() + seed.size(), config.seed);
    } else {
        // No seed given: every run differs.
        config.seed =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ std::random_device{}();
    }

    const std::string scenario = ini.text(kSection, "Scenario");
    if (!scenario.empty()) {
        // Set before the file is read and kept even if it has no reports: Farm::start() takes a
        // path with no lines to mean that nothing plays, not that the ports should run.
        config.scenarioPath = resolvePath(path.empty() ? libraryFolder() : folderOf(path), scenario);
        bool ok = false;
        const std::string text = readWholeFile(config.scenarioPath, ok);
        if (!ok) {
            error = "cannot read scenario " + config.scenarioPath;
            return false;
        }
        if (!parseScenario(text, config.scenario, error))
            return false;
    }
    return true;
}

} // namespace engine
