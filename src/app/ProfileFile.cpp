#include "app/ProfileFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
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
    const std::optional<QByteArray> data = readFile(path);
    if (!data)
        return std::nullopt;
    const Location found = locate(parse(*data), section, key);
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

} // namespace

QString ProfileFile::readText(const QString& path, const QString& section, const QString& key,
                              const QString& defaultValue, int capacity)
{
    return cut(lookUp(path, section, key).value_or(defaultValue), capacity);
}

QList<QPair<QString, QString>> ProfileFile::readSection(const QString& path, const QString& section)
{
    QList<QPair<QString, QString>> entries;
    const std::optional<QByteArray> data = readFile(path);
    if (!data)
        return entries;
    const Parsed parsed = parse(*data);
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

bool ProfileFile::writeText(const QString& path, const QString& section, const QString& key, const QString& value)
{
    if (!validName(section, u']') || !validName(key, u'=') || key.startsWith(u'[') || key.startsWith(QChar(0xFEFF)))
        return false;

    const QFileInfo info(path);
    // Read-only means the owner's write bit, even for a user whom the system would let through.
    if (!ownerMayWrite(info.absolutePath()) || (info.exists() && (!ownerMayWrite(path) || !info.isWritable())))
        return false;
    const std::optional<QByteArray> data = readFile(path);
    if (!data)
        return false;

    const Parsed parsed = parse(*data);
    const Location found = locate(parsed, section, key);
    // New lines follow the file's first line end; a new file gets LF.
    const qsizetype firstNewline = parsed.data.indexOf('\n');
    const QByteArray eol = firstNewline > 0 && parsed.data.at(firstNewline - 1) == '\r' ? "\r\n" : "\n";
    const QByteArray keyLine = key.toUtf8() + '=' + oneLine(value).toUtf8();

    QByteArray out;
    out.reserve(parsed.data.size() + keyLine.size() + section.size() + 8);
    if (found.keyLine >= 0) {
        const Line& line = parsed.lines.at(found.keyLine);
        qsizetype valueStart = parsed.data.indexOf('=', qMax(line.begin, parsed.bomSize)) + 1;
        while (valueStart < line.contentEnd &&
               (parsed.data.at(valueStart) == ' ' || parsed.data.at(valueStart) == '\t'))
            ++valueStart;
        out += parsed.data.left(valueStart);
        out += oneLine(value).toUtf8();
        out += parsed.data.mid(line.contentEnd);
    } else if (found.sectionLine >= 0) {
        // The new line ends as the line before it does, so a section keeps its own line ends.
        const Line& last = parsed.lines.at(found.lastContentLine);
        const QByteArray lineEnd =
            last.end > last.contentEnd ? parsed.data.mid(last.contentEnd, last.end - last.contentEnd) : eol;
        out += parsed.data.left(last.end);
        if (last.end == last.contentEnd)
            out += endOfLastLine(out, lineEnd);
        out += keyLine + lineEnd;
        out += parsed.data.mid(last.end);
    } else {
        out += parsed.data;
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += endOfLastLine(out, eol);
        out += '[' + section.toUtf8() + ']' + eol + keyLine + eol;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The buffered bytes reach the disk only at the flush, and commit() renames the new file into
    // place even when that flush came up short (a full disk): test the flush ourselves so a cut
    // file never replaces the old one.
    if (file.write(out) != out.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
