#pragma once

// Reads a settings-layout text file ("[Section]" lines followed by "key=value" lines), the way
// the program's own settings reader does: section and key names compare without regard to
// case, the first section of a name and its first key of a name count, blanks and tabs around names
// and values are dropped. A line without "=" outside a section header says nothing. Used for BLF files
// and for our farm's configuration.

#include <string>
#include <utility>
#include <vector>

namespace engine {

class IniReader {
public:
    // False when the file cannot be read; the reader is then empty.
    bool load(const std::string& path);

    bool hasKey(const std::string& section, const std::string& key) const;
    std::string text(const std::string& section, const std::string& key, const std::string& defaultValue = {}) const;
    // The decimal number at the start of the value, with an optional sign; 0 for a value that
    // does not start with one, defaultValue when the key is missing.
    long long number(const std::string& section, const std::string& key, long long defaultValue) const;
    // A decimal fraction such as 0.25 or 1e3, read the same in every locale; defaultValue when
    // the key is missing or its value is not a number.
    double real(const std::string& section, const std::string& key, double defaultValue) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::string* find(const std::string& section, const std::string& key) const;

    std::vector<Section> m_sections;
};

} // namespace engine
