#include "records/ResultStatistics.h"

#include "core/RegularFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

void ResultStatistics::open(const QDateTime& launch)
{
    // A repeated initial update (New, Open) keeps the run's first launch time and open file.
    if (m_strLaunchTime.isEmpty())
        m_strLaunchTime = timeText(launch);
    if (m_file.isOpen())
        return;
    const QString name = QString::fromLatin1(kFileName);
    m_strPath = QFileInfo(name).absoluteFilePath();
    const bool isNew = !QFileInfo::exists(name);
    // A FIFO in the file's place would block the open until a reader came: only a plain file is
    // appended to.
    switch (RegularFile::openForAppending(m_file, name)) {
    case RegularFile::Opened::Ok:
        m_strProblem.clear();
        break;
    case RegularFile::Opened::NotRegular:
        m_strProblem = QStringLiteral("not a plain file");
        return;
    case RegularFile::Opened::Missing:
    case RegularFile::Opened::Failed:
        // The open has just failed: errno is still its own.
        m_strProblem = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (isNew) {
        m_file.write(kHeader);
        m_file.write("\r\n");
        if (!m_file.flush())
            m_strProblem = m_file.errorString();
    }
}

bool ResultStatistics::close(const QDateTime& stop)
{
    if (!m_file.isOpen())
        return true;
    const int downloads = downloadCount();
    bool written = true;
    if (downloads != 0) {
        const QByteArray line = (m_strLaunchTime + QLatin1Char(',') + timeText(stop) + QLatin1Char(',') +
                                 countsText(downloads, successCount(), m_nSuccessSeconds) + QStringLiteral("\r\n"))
                                    .toLatin1();
        written = m_file.write(line) == line.size() && m_file.flush();
        if (!written)
            m_strProblem = m_file.errorString();
    }
    m_file.close();
    return written;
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
