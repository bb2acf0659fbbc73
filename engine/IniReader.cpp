/*
 * Parses a whole settings file into memory once and answers every lookup from there. load fills
 * m_sections in file order, duplicates included, and find is the single lookup behind hasKey,
 * text, number and real, so they agree on which entry counts. A new load replaces all that the
 * previous one stored.
 */
#include "IniReader.h"

#include "EngineText.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace engine {

namespace {

// Blanks and tabs only, as in the program's settings reader: other white space belongs to the text.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone must leave here, since last - first + 1 below needs a real position.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

bool IniReader::load(const std::string& path)
{
    // Cleared before the file is opened, so a failed load cannot leave the previous file's entries
    // behind.
    m_sections.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        return false;
    std::string all = content.str();
    // A UTF-8 byte order mark would hide the "[" of a header on the first line, and that section
    // would be lost.
    if (all.compare(0, 3, "\xEF\xBB\xBF") == 0)
        all.erase(0, 3);

    std::istringstream lines(all);
    std::string line;
    Section* current = nullptr;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string item = trimmed(line);
        if (item.empty())
            continue;
        if (item.front() == '[') {
            const auto close = item.find(']');
            // For "[A]" close is 2, so one character is taken; without a "]" the rest of the line
            // is the name.
            m_sections.push_back({trimmed(item.substr(1, close == std::string::npos ? close : close - 1)), {}});
            // Taken anew after every push_back, which may move the sections.
            current = &m_sections.back();
            continue;
        }
        const auto equals = item.find('=');
        if (current == nullptr || equals == std::string::npos)
            continue;
        // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c".
        current->entries.emplace_back(trimmed(item.substr(0, equals)), trimmed(item.substr(equals + 1)));
    }
    return true;
}

// The returned pointer leads into m_sections and holds only until the next load.
const std::string* IniReader::find(const std::string& section, const std::string& key) const
{
    for (const Section& candidate : m_sections) {
        if (!equalsNoCase(candidate.name, section))
            continue;
        // Only the first section of a name counts, as in the platform's profile reader.
        for (const auto& [name, value] : candidate.entries) {
            if (equalsNoCase(name, key))
                return &value;
        }
        return nullptr;
    }
    return nullptr;
}

bool IniReader::hasKey(const std::string& section, const std::string& key) const
{
    return find(section, key) != nullptr;
}

std::string IniReader::text(const std::string& section, const std::string& key, const std::string& defaultValue) const
{
    const std::string* value = find(section, key);
    return value != nullptr ? *value : defaultValue;
}

long long IniReader::number(const std::string& section, const std::string& key, long long defaultValue) const
{
    const std::string* value = find(section, key);
    if (value == nullptr)
        return defaultValue;
    const char* begin = value->data();
    const char* end = begin + value->size();
    // from_chars accepts a minus sign but no plus.
    if (begin != end && *begin == '+')
        ++begin;
    long long result = 0;
    const auto parsed = std::from_chars(begin, end, result);
    if (parsed.ec == std::errc::result_out_of_range)
        return defaultValue;
    // "12abc" gives 12 and "abc" gives 0.
    return parsed.ec == std::errc() ? result : 0;
}

double IniReader::real(const std::string& section, const std::string& key, double defaultValue) const
{
    const std::string* value = find(section, key);
    if (value == nullptr)
        return defaultValue;
    double result = 0;
    const auto parsed = std::from_chars(value->data(), value->data() + value->size(), result);
    return parsed.ec == std::errc() ? result : defaultValue;
}

} // namespace engine
