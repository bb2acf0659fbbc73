/*
 * Turns a text file into key-value pairs in file order, keeping repeated keys and empty values.
 */
#include "workinfo/PlatformInfoFile.h"

#include <QFile>
#include <QTextStream>

QList<PlatformInfoPair> PlatformInfoFile::read(const QString& path)
{
    QList<PlatformInfoPair> pairs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return pairs;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
        // A line end written as CR LF counts as the line end alone.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Checked before trimming, so surrounding blanks count: 259 characters pass, 260 end the
        // reading.
        if (line.size() >= kLineLimit)
            break;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // "a = b = c" gives the key "a" and the value "b = c".
        pairs.append({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return pairs;
}
