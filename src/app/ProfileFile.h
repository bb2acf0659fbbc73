#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// The settings file ("Tessellwright.ini" beside the executable): a private-profile text file in
// UTF-8. Every call goes to the file itself; nothing is cached, so a read sees the file as it is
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
};
