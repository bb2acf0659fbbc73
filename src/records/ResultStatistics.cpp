#include "records/ResultStatistics.h"

#include "core/RegularFile.h"

#include <QFileInfo>

void ResultStatistics::open(const QDateTime& launch)
{
    // A repeated initial update (New, Open) keeps the run's first launch time and open file.
    if (m_strLaunchTime.isEmpty())
        m_strLaunchTime = timeText(launch);
    if (m_file.isOpen())
        return;
    const QString name = QString::fromLatin1(kFileName);
    const bool isNew = !QFileInfo::exists(name);
    // A FIFO in the file's place would block the open until a reader came: only a plain file is
    // appended to.
    if (RegularFile::openForAppending(m_file, name) != RegularFile::Opened::Ok)
        return;
    if (isNew) {
        m_file.write(kHeader);
        m_file.write("\r\n");
        m_file.flush();
    }
}

void ResultStatistics::close(const QDateTime& stop)
{
    if (!m_file.isOpen())
        return;
    const int downloads = downloadCount();
    if (downloads != 0) {
        const QString line = m_strLaunchTime + QLatin1Char(',') + timeText(stop) + QLatin1Char(',') +
                             countsText(downloads, successCount(), m_nSuccessSeconds) + QStringLiteral("\r\n");
        m_file.write(line.toLatin1());
    }
    m_file.close();
}

void ResultStatistics::addSuccess(int64_t elapsedSeconds)
{
    // Wraps rather than overflows: a record's start time can be anything, and only the low 32
    // bits of the sum ever reach the file.
    m_nSuccessSeconds =
        static_cast<int64_t>(static_cast<uint64_t>(m_nSuccessSeconds) + static_cast<uint64_t>(elapsedSeconds));
    m_nSuccessCount.fetch_add(1);
    m_nDownloadCount.fetch_add(1);
}

void ResultStatistics::addAbort()
{
    m_nDownloadCount.fetch_add(1);
}

QString ResultStatistics::timeText(const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    return QStringLiteral("%1:%2:%3 %4/%5/%6")
        .arg(clock.hour())
        .arg(clock.minute())
        .arg(clock.second())
        .arg(date.month())
        .arg(date.day())
        .arg(date.year());
}

QString ResultStatistics::countsText(int downloads, int successes, int64_t successSeconds)
{
    const double rate = downloads == 0 ? 0.0 : static_cast<double>(int64_t{successes} * 100) / downloads;
    // The seconds are summed as an unsigned 32-bit number in the file's original arithmetic.
    const double average =
        successes == 0 ? 0.0 : static_cast<double>(static_cast<uint32_t>(successSeconds)) / successes;
    return QString::asprintf("%d,%d,%%%.2f,%.2fs", downloads, successes, rate, average);
}
