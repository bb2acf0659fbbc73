// The settings file with arbitrary content: a write the writer accepts must read back as the value
// (in its one-line form), every byte outside the written line must stay where it was, and every
// other key must read as before. Reads of arbitrary names must not fail in any other way.
//
// Input: one byte of flags, one byte choosing names from the file, three fields each led by its
// length byte (section, key, value, UTF-8), then the file's bytes.

#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "FuzzWidgets.h"

#include "core/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    QByteArray field()
    {
        // The length byte is taken first: read in one expression with size - pos, the order of
        // evaluation is open and the field could run one byte past the input.
        const size_t wanted = byte();
        const size_t length = qMin<size_t>(wanted, size - pos);
        QByteArray result(reinterpret_cast<const char*>(data + pos), qsizetype(length));
        pos += length;
        return result;
    }
    QByteArray rest() const { return QByteArray(reinterpret_cast<const char*>(data + pos), qsizetype(size - pos)); }
};

QString blanksTrimmed(QString text)
{
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    return text;
}

// Section and key names as a reader would see them, so the writer's in-place paths get reached.
struct Names {
    QStringList sections;
    QList<QPair<QString, QString>> keys; // section, key
};

Names namesIn(const QByteArray& file)
{
    Names names;
    QString section;
    for (const QByteArray& rawLine : file.split('\n')) {
        QByteArray line = rawLine;
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = blanksTrimmed(QString::fromUtf8(line));
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            section = blanksTrimmed(text.mid(1, close < 0 ? -1 : close - 1));
            names.sections.append(section);
        } else if (const qsizetype equals = text.indexOf(u'='); equals >= 0) {
            names.keys.append({section, blanksTrimmed(text.left(equals))});
        }
    }
    return names;
}

// What a write of the value must read back as: one line, blanks and tabs at the ends dropped.
QString oneLine(QString value)
{
    value.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : value) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    }
    return blanksTrimmed(value);
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    TW_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "work file");
    TW_FUZZ_CHECK(file.write(bytes) == bytes.size(), "work file");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    TW_FUZZ_CHECK(file.open(QIODevice::ReadOnly), "work file");
    return file.readAll();
}

constexpr int kWholeValue = 1 << 20;
constexpr int kCheckedKeys = 32;

} // namespace

int fuzzProfileFile(const uint8_t* data, size_t size)
{
    Reader input{data, size};
    const uint8_t flags = input.byte();
    const uint8_t pick = input.byte();
    QString section = QString::fromUtf8(input.field());
    QString key = QString::fromUtf8(input.field());
    const QString value = QString::fromUtf8(input.field());
    const QByteArray before = input.rest();

    const Names names = namesIn(before);
    if ((flags & 1) && !names.keys.isEmpty()) {
        const auto& chosen = names.keys.at(pick % names.keys.size());
        section = chosen.first;
        key = chosen.second;
    } else if ((flags & 2) && !names.sections.isEmpty()) {
        section = names.sections.at(pick % names.sections.size());
    }

    const QString path = fuzzWorkFile(QStringLiteral("Tessellwright.ini"));
    writeFile(path, before);

    // Reads never fail, whatever the file and the names hold.
    ProfileFile::readNumber(path, section, key, 7);
    const QString cutRead = ProfileFile::readText(path, section, key, QString(), 1 + (pick % 4));
    TW_FUZZ_CHECK(cutRead.size() <= pick % 4, "a read is cut to its capacity");

    QList<QString> others;
    for (int i = 0; i < names.keys.size() && i < kCheckedKeys; ++i)
        others.append(
            ProfileFile::readText(path, names.keys.at(i).first, names.keys.at(i).second, QString(), kWholeValue));

    if (!ProfileFile::writeText(path, section, key, value)) {
        TW_FUZZ_CHECK(readFile(path) == before, "a refused write leaves the file as it was");
        return 0;
    }

    TW_FUZZ_CHECK(ProfileFile::readText(path, section, key, QStringLiteral("\x01missing"), kWholeValue) ==
                      oneLine(value),
                  "a write reads back as its value");

    // Only one line of the old file may change: the common head and tail leave at most a part of
    // one line between them.
    const QByteArray after = readFile(path);
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before.at(head) == after.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before.at(before.size() - 1 - tail) == after.at(after.size() - 1 - tail))
        ++tail;
    const QByteArray removed = before.mid(head, before.size() - head - tail);
    TW_FUZZ_CHECK(!removed.contains('\n'), "no other line changes");

    for (int i = 0; i < others.size(); ++i) {
        const auto& [otherSection, otherKey] = names.keys.at(i);
        if (sameName(otherSection, section) && sameName(otherKey, key))
            continue;
        TW_FUZZ_CHECK(ProfileFile::readText(path, otherSection, otherKey, QString(), kWholeValue) == others.at(i),
                      "every other key keeps its value");
    }
    return 0;
}
