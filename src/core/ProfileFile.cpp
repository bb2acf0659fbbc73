#include "core/ProfileFile.h"

#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <climits>
#include <optional>

namespace {

// One line of the file as byte offsets, so a write can copy every other line byte for byte even
// when the file holds bytes that are not UTF-8.
struct Line {
    qsizetype begin = 0;
    qsizetype contentEnd = 0; // before the CR LF or LF
    qsizetype end = 0;        // after it
};

struct Parsed {
    QByteArray data;
    QList<Line> lines;
    qsizetype bomSize = 0;
};

// What a line is, once its white space is set aside.
struct LineMeaning {
    enum class Kind { Other, Section, Key } kind = Kind::Other;
    QString name;
    QString value;
};

// The file as the parser works on it: UTF-8 bytes. A UTF-16 file (with its byte-order mark) is
// turned into UTF-8 here and back into UTF-16 when it is written, so the lines the write does not
// touch come back byte for byte.
struct FileBytes {
    QByteArray data;
    ProfileFile::Encoding encoding = ProfileFile::Encoding::Utf8;
    // False for UTF-16 that does not decode (an odd byte count, a lone surrogate): such a file
    // can be read, as well as it goes, but a write would change bytes it does not own.
    bool exact = true;
};

std::optional<QByteArray> readRaw(const QString& path)
{
    QFile file;
    switch (RegularFile::openForReading(file, path)) {
    case RegularFile::Opened::Ok:
        break;
    case RegularFile::Opened::Missing:
        return QByteArray();
    default:
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

std::optional<FileBytes> readFile(const QString& path)
{
    std::optional<QByteArray> raw = readRaw(path);
    if (!raw)
        return std::nullopt;
    FileBytes file;
    const ProfileFile::Decoded decoded = ProfileFile::decode(*raw);
    file.encoding = decoded.encoding;
    if (decoded.encoding == ProfileFile::Encoding::Utf8 || decoded.encoding == ProfileFile::Encoding::Utf8Bom) {
        file.data = std::move(*raw);
    } else {
        file.data = decoded.text.toUtf8();
        file.exact = decoded.wellFormed;
    }
    return file;
}

QByteArray encodeAs(ProfileFile::Encoding encoding, const QByteArray& utf8)
{
    if (encoding != ProfileFile::Encoding::Utf16LE && encoding != ProfileFile::Encoding::Utf16BE)
        return utf8;
    const QString text = QString::fromUtf8(utf8);
    const bool little = encoding == ProfileFile::Encoding::Utf16LE;
    QByteArray out;
    out.reserve(2 + text.size() * 2);
    out.append(little ? "\xFF\xFE" : "\xFE\xFF", 2);
    for (const QChar c : text) {
        const char low = static_cast<char>(c.unicode() & 0xFF);
        const char high = static_cast<char>(c.unicode() >> 8);
        out.append(little ? low : high);
        out.append(little ? high : low);
    }
    return out;
}

Parsed parse(QByteArray data)
{
    Parsed parsed;
    parsed.data = std::move(data);
    if (parsed.data.startsWith("\xEF\xBB\xBF"))
        parsed.bomSize = 3;
    qsizetype pos = 0;
    const qsizetype size = parsed.data.size();
    while (pos < size) {
        Line line;
        line.begin = pos;
        qsizetype newline = parsed.data.indexOf('\n', pos);
        if (newline < 0) {
            line.contentEnd = size;
            line.end = size;
        } else {
            line.contentEnd = newline > pos && parsed.data.at(newline - 1) == '\r' ? newline - 1 : newline;
            line.end = newline + 1;
        }
        parsed.lines.append(line);
        pos = line.end;
    }
    return parsed;
}

QByteArray content(const Parsed& parsed, const Line& line)
{
    const qsizetype begin = line.begin == 0 ? parsed.bomSize : line.begin;
    return parsed.data.mid(begin, qMax<qsizetype>(0, line.contentEnd - begin));
}

// Blanks and tabs only: other white space, such as the ideographic space, belongs to the text.
QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

LineMeaning meaning(const QByteArray& bytes)
{
    const QString text = trimBlanks(QString::fromUtf8(bytes));
    LineMeaning result;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        result.kind = LineMeaning::Kind::Section;
        result.name = trimBlanks(text.mid(1, close < 0 ? -1 : close - 1));
        return result;
    }
    const qsizetype equals = text.indexOf(u'=');
    if (equals >= 0) {
        result.kind = LineMeaning::Kind::Key;
        result.name = trimBlanks(text.left(equals));
        result.value = trimBlanks(text.mid(equals + 1));
    }
    return result;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where a section and a key sit in the file; -1 for what is missing.
struct Location {
    int sectionLine = -1;
    int keyLine = -1;
    int lastContentLine = -1; // the section's last line that is not blank (its own header at least)
    QString value;
};

Location locate(const Parsed& parsed, const QString& section, const QString& key)
{
    Location found;
    bool inSection = false;
    for (int i = 0; i < parsed.lines.size(); ++i) {
        const QByteArray bytes = content(parsed, parsed.lines.at(i));
        const LineMeaning line = meaning(bytes);
        if (line.kind == LineMeaning::Kind::Section) {
            if (inSection)
                break;
            if (sameName(line.name, section)) {
                inSection = true;
                found.sectionLine = i;
                found.lastContentLine = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!trimBlanks(QString::fromUtf8(bytes)).isEmpty())
            found.lastContentLine = i;
        if (line.kind == LineMeaning::Kind::Key && found.keyLine < 0 && sameName(line.name, key)) {
            found.keyLine = i;
            found.value = line.value;
        }
    }
    return found;
}

std::optional<QString> lookUp(const QString& path, const QString& section, const QString& key)
{
    const std::optional<FileBytes> file = readFile(path);
    if (!file)
        return std::nullopt;
    const Location found = locate(parse(file->data), section, key);
    if (found.keyLine < 0)
        return std::nullopt;
    return found.value;
}

QString cut(const QString& text, int capacity)
{
    if (capacity <= 1)
        return QString();
    QString result = text.left(capacity - 1);
    // Never leave half of a surrogate pair behind.
    if (result.size() < text.size() && !result.isEmpty() && result.back().isHighSurrogate())
        result.chop(1);
    return result;
}

int leadingNumber(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 number = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        number = number * 10 + (text.at(i).unicode() - u'0');
        if (number > qint64(INT_MAX) + 1)
            number = qint64(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-number);
    return static_cast<int>(qMin<qint64>(number, INT_MAX));
}

// A value can never add a line (or a section) to the file.
QString oneLine(const QString& value)
{
    QString result = value;
    result.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : result) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    }
    return trimBlanks(result);
}

// Reading trims blanks and tabs off the names in the file, not off the name asked for, takes a
// line that starts with "[" for a section and drops a byte-order mark that starts a line: a name
// that one of these rules would change could never be read.
bool validName(const QString& name, QChar forbidden)
{
    return !name.contains(u'\r') && !name.contains(u'\n') && !name.contains(QChar(0)) && !name.contains(forbidden) &&
           trimBlanks(name) == name;
}

// Ends a last line that has no line end. A CR it ends with stays part of it: an LF alone would
// turn it into a CR LF line end.
QByteArray endOfLastLine(const QByteArray& soFar, const QByteArray& eol)
{
    return soFar.endsWith('\r') ? QByteArray("\r\n") : eol;
}

bool ownerMayWrite(const QString& path)
{
    return QFileInfo(path).permissions().testFlag(QFileDevice::WriteOwner);
}

// Puts bytes in the file's place in one rename.
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile saved(path);
    if (!saved.open(QIODevice::WriteOnly))
        return false;
    // The buffered bytes reach the disk only at the flush, and commit() renames the new file into
    // place even when that flush came up short (a full disk): test the flush ourselves so a cut
    // file never replaces the old one.
    if (saved.write(bytes) != bytes.size() || !saved.flush()) {
        saved.cancelWriting();
        return false;
    }
    return saved.commit();
}

} // namespace

QString ProfileFile::readText(const QString& path, const QString& section, const QString& key,
                              const QString& defaultValue, int capacity)
{
    return cut(lookUp(path, section, key).value_or(defaultValue), capacity);
}

QList<QPair<QString, QString>> ProfileFile::readSection(const QString& path, const QString& section)
{
    QList<QPair<QString, QString>> entries;
    const std::optional<FileBytes> file = readFile(path);
    if (!file)
        return entries;
    const Parsed parsed = parse(file->data);
    bool inSection = false;
    for (const Line& line : parsed.lines) {
        const LineMeaning meant = meaning(content(parsed, line));
        if (meant.kind == LineMeaning::Kind::Section) {
            if (inSection)
                break;
            inSection = sameName(meant.name, section);
        } else if (inSection && meant.kind == LineMeaning::Kind::Key) {
            entries.append({meant.name, meant.value});
        }
    }
    return entries;
}

int ProfileFile::readNumber(const QString& path, const QString& section, const QString& key, int defaultValue)
{
    const std::optional<QString> value = lookUp(path, section, key);
    if (!value || value->isEmpty())
        return defaultValue;
    return leadingNumber(*value);
}

QMap<int, QString> ProfileFile::numberedValues(const QList<QPair<QString, QString>>& entries, const QString& suffix,
                                               int count)
{
    QMap<int, QString> byNumber;
    for (const auto& [key, value] : entries) {
        if (!key.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const QString digits = key.left(key.size() - suffix.size());
        bool isNumber = false;
        const int n = digits.toInt(&isNumber);
        if (!isNumber || n < 1 || n > count || QString::number(n) != digits || byNumber.contains(n))
            continue;
        byNumber.insert(n, value);
    }
    return byNumber;
}

ProfileFile::Decoded ProfileFile::decode(const QByteArray& bytes)
{
    Decoded decoded;
    const bool utf32 =
        bytes.startsWith(QByteArray("\xFF\xFE\x00\x00", 4)) || bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4));
    if (!utf32 && (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))) {
        const bool little = bytes.startsWith("\xFF\xFE");
        decoded.encoding = little ? Encoding::Utf16LE : Encoding::Utf16BE;
        const qsizetype units = (bytes.size() - 2) / 2;
        decoded.wellFormed = bytes.size() % 2 == 0;
        decoded.text.resize(units);
        QChar* out = decoded.text.data();
        const auto* in = reinterpret_cast<const uchar*>(bytes.constData()) + 2;
        for (qsizetype i = 0; i < units; ++i) {
            const uchar first = in[2 * i];
            const uchar second = in[2 * i + 1];
            out[i] = QChar(little ? char16_t(first | (second << 8)) : char16_t((first << 8) | second));
        }
        for (qsizetype i = 0; i < units && decoded.wellFormed; ++i) {
            if (out[i].isHighSurrogate() && i + 1 < units && out[i + 1].isLowSurrogate())
                ++i;
            else if (out[i].isSurrogate())
                decoded.wellFormed = false;
        }
        decoded.hasNul = decoded.text.contains(QChar(0));
        return decoded;
    }
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    decoded.encoding = bom ? Encoding::Utf8Bom : Encoding::Utf8;
    const QByteArray body = bom ? bytes.mid(3) : bytes;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    decoded.text = utf8(body);
    decoded.wellFormed = !utf8.hasError() && !utf32;
    decoded.hasNul = body.contains('\0');
    return decoded;
}

std::optional<ProfileFile::Decoded> ProfileFile::readDecoded(const QString& path)
{
    const std::optional<QByteArray> raw = readRaw(path);
    if (!raw)
        return std::nullopt;
    return decode(*raw);
}

QList<QPair<QString, QString>> ProfileFile::sectionOf(const QString& text, const QString& section)
{
    QList<QPair<QString, QString>> entries;
    bool inSection = false;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype newline = text.indexOf(u'\n', pos);
        if (newline < 0)
            newline = text.size();
        qsizetype end = newline;
        if (end > pos && text.at(end - 1) == u'\r')
            --end;
        const LineMeaning meant = meaning(text.mid(pos, end - pos).toUtf8());
        pos = newline + 1;
        if (meant.kind == LineMeaning::Kind::Section) {
            if (inSection)
                break;
            inSection = sameName(meant.name, section);
        } else if (inSection && meant.kind == LineMeaning::Kind::Key) {
            entries.append({meant.name, meant.value});
        }
    }
    return entries;
}

bool ProfileFile::writeText(const QString& path, const QString& section, const QString& key, const QString& value)
{
    return writeTexts(path, section, {{key, value}});
}

bool ProfileFile::writeTexts(const QString& path, const QString& section,
                             const QList<QPair<QString, QString>>& keysAndValues)
{
    if (!validName(section, u']'))
        return false;
    // The keys a write one by one would take, each with the value its last write leaves.
    QList<QPair<QString, QString>> writes;
    QHash<QString, qsizetype> writeOf;
    for (const auto& [key, value] : keysAndValues) {
        if (!validName(key, u'=') || key.startsWith(u'[') || key.startsWith(QChar(0xFEFF)))
            continue;
        const QString folded = key.toCaseFolded();
        const auto known = writeOf.constFind(folded);
        if (known != writeOf.constEnd()) {
            writes[known.value()].second = value;
        } else {
            writeOf.insert(folded, writes.size());
            writes.append({key, value});
        }
    }
    if (writes.isEmpty())
        return false;

    const QFileInfo info(path);
    // Read-only means the owner's write bit, even for a user whom the system would let through.
    if (!ownerMayWrite(info.absolutePath()) || (info.exists() && (!ownerMayWrite(path) || !info.isWritable())))
        return false;
    const std::optional<FileBytes> file = readFile(path);
    if (!file || !file->exact)
        return false;

    const Parsed parsed = parse(file->data);
    // The section's keys by name, first line of a name only, in one pass: writing thousands of
    // keys must not read the section once per key.
    Location found = locate(parsed, section, QString());
    QHash<QString, int> keyLines;
    if (found.sectionLine >= 0) {
        // Backwards, so the first line of a name is the one kept.
        for (int i = found.lastContentLine; i > found.sectionLine; --i) {
            const LineMeaning line = meaning(content(parsed, parsed.lines.at(i)));
            if (line.kind == LineMeaning::Kind::Key)
                keyLines.insert(line.name.toCaseFolded(), i);
        }
    }
    QHash<int, QString> replaced; // line -> new value
    QList<QByteArray> added;
    for (const auto& [key, value] : std::as_const(writes)) {
        const auto line = keyLines.constFind(key.toCaseFolded());
        if (line != keyLines.constEnd())
            replaced.insert(line.value(), value);
        else
            added.append(key.toUtf8() + '=' + oneLine(value).toUtf8());
    }

    // New lines follow the file's first line end; a new file gets LF.
    const qsizetype firstNewline = parsed.data.indexOf('\n');
    const QByteArray eol = firstNewline > 0 && parsed.data.at(firstNewline - 1) == '\r' ? "\r\n" : "\n";

    QByteArray out;
    out.reserve(parsed.data.size() + added.size() * 32 + section.size() + 8);
    const int copyUpTo = found.sectionLine >= 0 ? found.lastContentLine + 1 : int(parsed.lines.size());
    auto copyLines = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const Line& line = parsed.lines.at(i);
            const auto newValue = replaced.constFind(i);
            if (newValue == replaced.constEnd()) {
                out += QByteArrayView(parsed.data).sliced(line.begin, line.end - line.begin);
                continue;
            }
            qsizetype valueStart = parsed.data.indexOf('=', qMax(line.begin, parsed.bomSize)) + 1;
            while (valueStart < line.contentEnd &&
                   (parsed.data.at(valueStart) == ' ' || parsed.data.at(valueStart) == '\t'))
                ++valueStart;
            out += QByteArrayView(parsed.data).sliced(line.begin, valueStart - line.begin);
            out += oneLine(newValue.value()).toUtf8();
            out += QByteArrayView(parsed.data).sliced(line.contentEnd, line.end - line.contentEnd);
        }
    };
    copyLines(0, copyUpTo);
    if (!added.isEmpty()) {
        QByteArray lineEnd = eol;
        if (found.sectionLine >= 0) {
            // The new lines end as the line before them does, so a section keeps its own line ends.
            const Line& last = parsed.lines.at(found.lastContentLine);
            if (last.end > last.contentEnd)
                lineEnd = parsed.data.mid(last.contentEnd, last.end - last.contentEnd);
            else
                out += endOfLastLine(out, lineEnd);
        } else {
            if (!out.isEmpty() && !out.endsWith('\n'))
                out += endOfLastLine(out, eol);
            out += '[' + section.toUtf8() + ']' + eol;
        }
        for (const QByteArray& keyLine : std::as_const(added))
            out += keyLine + lineEnd;
    }
    copyLines(copyUpTo, int(parsed.lines.size()));

    return replaceFile(path, encodeAs(file->encoding, out));
}

bool ProfileFile::removeSection(const QString& path, const QString& section)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    const std::optional<FileBytes> file = readFile(path);
    if (!file)
        return false;
    const Parsed parsed = parse(file->data);
    QByteArray out;
    out.reserve(parsed.data.size());
    bool inSection = false;
    bool removed = false;
    for (const Line& line : parsed.lines) {
        const LineMeaning meant = meaning(content(parsed, line));
        if (meant.kind == LineMeaning::Kind::Section)
            inSection = sameName(meant.name, section);
        if (inSection) {
            removed = true;
            continue;
        }
        out += QByteArrayView(parsed.data).sliced(line.begin, line.end - line.begin);
    }
    if (!removed)
        return true;
    // A byte-order mark sat on the first line: it stays at the head of the file.
    if (parsed.bomSize > 0 && !out.startsWith("\xEF\xBB\xBF"))
        out.prepend(parsed.data.left(parsed.bomSize));
    if (!file->exact || !ownerMayWrite(info.absolutePath()) || !ownerMayWrite(path) || !info.isWritable())
        return false;
    return replaceFile(path, encodeAs(file->encoding, out));
}
