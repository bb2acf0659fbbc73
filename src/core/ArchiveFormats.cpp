/*
 * Runs 7-Zip with "i" to learn whether it reads RAR, and offers a file filter for either answer.
 * The answer is kept under the program's canonical path, so links to one 7-Zip share it.
 */
#include "core/ArchiveFormats.h"

#include "core/OperatorMessages.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

bool ArchiveFormats::listsRar(const QByteArray& infoOutput)
{
    // Format rows read "  0 CK            Rar      rar r00 ...", codec rows "  0 D  40301 Rar1";
    // a word Rar (or Rar1 to Rar5) in its own column is what matters.
    static const QRegularExpression rarColumn(QStringLiteral("(^|\\s)Rar[1-5]?(\\s|$)"),
                                              QRegularExpression::MultilineOption);
    // Case matters: "rar" among a row's extensions does not match, "Rar" or "Rar5" as a name does.
    return rarColumn.match(QString::fromLatin1(infoOutput)).hasMatch();
}

bool ArchiveFormats::readsRar(const QString& sevenZipPath)
{
    static QHash<QString, bool> known;
    // Empty for a missing file, which is not remembered: a 7-Zip put there later is still asked.
    const QString program = QFileInfo(sevenZipPath).canonicalFilePath();
    if (program.isEmpty())
        return false;
    if (auto found = known.constFind(program); found != known.constEnd())
        return found.value();
    QProcess sevenZip;
    sevenZip.setStandardInputFile(QProcess::nullDevice());
    sevenZip.setProcessChannelMode(QProcess::MergedChannels);
    sevenZip.start(sevenZipPath, {QStringLiteral("i")});
    bool rar = false;
    // Blocks the caller for up to five seconds per wait; a 7-Zip that fails to start or finish in
    // time counts as without RAR for the rest of the run.
    if (sevenZip.waitForStarted(5000) && sevenZip.waitForFinished(5000))
        rar = listsRar(sevenZip.readAll());
    else
        sevenZip.kill();
    // Collects a killed process before sevenZip is destroyed; after a normal end it returns at
    // once.
    sevenZip.waitForFinished(1000);
    known.insert(program, rar);
    return rar;
}

QString ArchiveFormats::packageFilter(bool rar)
{
    if (rar)
        return QStringLiteral("Download package (*.zip);;Download package(*.rar);;Download package(*.7z);;"
                              "Download package (*.tar)");
    return QStringLiteral("Download package (*.zip);;Download package(*.7z);;Download package (*.tar)");
}

bool ArchiveFormats::isRarPath(const QString& path)
{
    return path.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive);
}

QString ArchiveFormats::noRarMessage()
{
    return OperatorMessages::text(MessageId::NoRarSupport);
}
