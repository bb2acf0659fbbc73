#pragma once

// Small text, path and checksum helpers shared by both engine libraries. Standard library only.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace engine {

// Longest path the libraries accept from the program, in UTF-16 units; a longer or unterminated
// text is refused rather than read without end.
inline constexpr std::size_t kMaxPathUnits = 32768;

// Converts a zero-terminated UTF-16 path to UTF-8. False for a null pointer, an empty or
// over-long text, or a lone surrogate.
inline bool utf16ToUtf8(const char16_t* text, std::string& out)
{
    out.clear();
    if (text == nullptr)
        return false;
    std::size_t i = 0;
    for (; text[i] != u'\0'; ++i) {
        if (i >= kMaxPathUnits)
            return false;
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            const uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return i > 0;
}

// Decodes UTF-8 into a fixed UTF-16 field: zero-terminated when the text is shorter than the
// field, otherwise cut to exactly fill it. Invalid bytes become U+FFFD. Returns the units written.
inline std::size_t utf8ToField(const std::string& text, char16_t* field, std::size_t capacity)
{
    std::size_t n = 0;
    std::size_t i = 0;
    auto put = [&](char16_t unit) {
        if (n < capacity)
            field[n++] = unit;
    };
    while (i < text.size() && n < capacity) {
        const auto lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            length = 0;
        }
        if (length == 0 || i + length > text.size()) {
            put(0xFFFD);
            ++i;
            continue;
        }
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            put(0xFFFD);
            ++i;
            continue;
        }
        i += length;
        if (code >= 0x10000) {
            if (n + 2 > capacity)
                break;
            code -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (code >> 10)));
            put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            put(static_cast<char16_t>(code));
        }
    }
    if (n < capacity)
        field[n] = u'\0';
    return n;
}

// CRC-32 (the zip polynomial), continued from a previous value; start with 0.
// Eight bytes a step (slicing by eight): a package's images are checked at every ReadBLF, and a
// byte at a time made the check of a large package take longer than unpacking it.
inline uint32_t crc32Update(uint32_t crc, const void* data, std::size_t size)
{
    using Table = std::array<uint32_t, 256>;
    static const std::array<Table, 8> tables = [] {
        std::array<Table, 8> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            for (std::size_t k = 1; k < t.size(); ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
        return t;
    }();
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    if constexpr (std::endian::native == std::endian::little) {
        while (size >= 8) {
            uint32_t low;
            uint32_t high;
            std::memcpy(&low, bytes, 4);
            std::memcpy(&high, bytes + 4, 4);
            low ^= crc;
            crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
                  tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
                  tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
            bytes += 8;
            size -= 8;
        }
    }
    for (std::size_t i = 0; i < size; ++i)
        crc = tables[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

inline char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

// The folder part of a path, without the trailing separator; "." when there is none.
inline std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A path from a package file: backslashes (written on other systems) become slashes, and a
// relative path is taken from the given folder.
inline std::string resolvePath(const std::string& folder, std::string path)
{
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    if (!path.empty() && path.front() == '/')
        return path;
    return folder + "/" + path;
}

} // namespace engine
