#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

// The settings file ("Tessellwright.ini" beside the executable): a private-profile text file in
// UTF-8, or in UTF-16 with a byte-order mark when it came so (it is written back as it came).
// Only a plain file is read or written: a FIFO or device in its place reads as missing and is
// never written to. Every call goes to the file itself; nothing is cached, so a read sees the file as it is
// now and a write is on disk when the call returns.
//
// Reading tolerates what hand-edited files hold: a UTF-8 byte-order mark, CR LF or LF line ends,
// no final line end, blank lines, lines without "=", blanks and tabs around names and values. Section
// and key names compare without case; keys before the first section belong to no section and are
// never found; of two sections or keys with the same name the first one counts.
class ProfileFile {
public:
    // A value of at most capacity - 1 characters, or defaultValue (cut the same way) when the
    // file, the section or the key is missing.
    static QString readText(const QString& path, const QString& section, const QString& key,
                            const QString& defaultValue = QString(), int capacity = 1024);
    // The decimal number (optionally signed) at the start of the value, clamped to the range of
    // int; 0 for text that does not start with one; defaultValue when the key is missing or empty.
    static int readNumber(const QString& path, const QString& section, const QString& key, int defaultValue);
    // Every key of the section with its value, in file order, read in one pass: for callers that
    // would otherwise read key after key (a BLF's image list). Same rules as readText: the first
    // section of that name counts, a duplicate key is listed again after its first value.
    static QList<QPair<QString, QString>> readSection(const QString& path, const QString& section);
    // Of a section's entries, the values of the keys "<n><suffix>" by n, as a key-by-key read for
    // n from 1 to count would find them: n written as "%d" writes it, the suffix compared without
    // case, the first of two equal keys counting. Read this way, a damaged count of two billion
    // costs no more than the keys the section holds.
    static QMap<int, QString> numberedValues(const QList<QPair<QString, QString>>& entries, const QString& suffix,
                                             int count);
    // Creates the file, appends a missing section at the end of the file, replaces an existing
    // value in place or adds the key after the last line of its section; every other byte of the
    // file stays as it was. The new file replaces the old one in one rename, so a crash leaves
    // either the old file or the new one, never a half-written one.
    //
    // A value is always one line: each line break (CR LF, CR or LF) and each NUL in it is stored
    // as one blank. Blanks and tabs at either end of a value are not kept, as on reading.
    //
    // Returns false, leaving the file as it was, when it cannot be written: the file or its folder
    // is read-only (the owner may not write it, whoever runs the program), the file cannot be
    // read, or a name holds a line break or NUL, starts or ends with a blank or tab, or a section
    // name holds "]" or a key name "=" or starts with "[" or a byte-order mark (such a name could
    // never be read back).
    // Callers in this program ignore that, as they must.
    static bool writeText(const QString& path, const QString& section, const QString& key, const QString& value);
    // Writes many keys of one section in one rewrite of the file, with the bytes that writeText
    // for each pair in turn would leave (a key given twice keeps its last value in its first
    // place). Keys writeText would refuse are left out; false when none is left or the file
    // cannot be written.
    static bool writeTexts(const QString& path, const QString& section,
                           const QList<QPair<QString, QString>>& keysAndValues);

    // Removes every section of that name with all its lines, as a private-profile write of no key
    // and no value does; every other byte of the file stays as it was, and the new file replaces
    // the old one in one rename. True when no such section is left (also when there was none);
    // false, leaving the file as it was, when it cannot be written (as for writeText).
    static bool removeSection(const QString& path, const QString& section);

    enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };
    // A file's text: UTF-16 when it starts with a UTF-16 byte-order mark (LE or BE), UTF-8
    // otherwise (the mark, if any, dropped). wellFormed is false for bytes that are no text in
    // that encoding (bad UTF-8, an odd UTF-16 length, a lone surrogate, a UTF-32 mark).
    struct Decoded {
        QString text;
        Encoding encoding = Encoding::Utf8;
        bool wellFormed = true;
        bool hasNul = false;
    };
    static Decoded decode(const QByteArray& bytes);
    // The whole file decoded; an empty text for a missing file; nullopt when it cannot be read or
    // is no plain file.
    static std::optional<Decoded> readDecoded(const QString& path);
    // A section of decoded text, read as readSection reads a file.
    static QList<QPair<QString, QString>> sectionOf(const QString& text, const QString& section);
};
