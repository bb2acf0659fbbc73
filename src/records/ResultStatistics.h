#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>

// The counts of finished and passed downloads since start-up, and the line they leave in
// "ResultStatistic.csv" (working directory) when the program ends. Owned by the device list
// view; the counts are atomic because the design raises them with atomic increments, the rest is
// GUI-thread only.
class ResultStatistics {
public:
    static constexpr char kFileName[] = "ResultStatistic.csv";
    static constexpr char kHeader[] = "LaunchTime,StopTime,DownloadNum,SuccessNum,SuccessRate,SuccessBurnAverageTime";

    ResultStatistics() = default;
    ResultStatistics(const ResultStatistics&) = delete;
    ResultStatistics& operator=(const ResultStatistics&) = delete;

    // Opens the file for appending (writing the header when it does not exist yet) and keeps the
    // launch time. A file that cannot be opened is left alone, and problem() says why.
    void open(const QDateTime& launch);
    bool isOpen() const { return m_file.isOpen(); }
    // Appends the run's line when at least one download finished, then closes the file. False
    // when a line was due and could not be written; problem() says why.
    bool close(const QDateTime& stop);
    // Why the file could not be opened or the line not written; empty while all is well.
    QString problem() const { return m_strProblem; }
    // The file as the last open found it: the working directory's, made absolute.
    QString path() const { return m_strPath; }

    // A passed download of elapsed seconds: success count, then download count.
    void addSuccess(int64_t elapsedSeconds);
    void addAbort();

    int downloadCount() const { return m_nDownloadCount.load(); }
    int successCount() const { return m_nSuccessCount.load(); }
    int64_t successSeconds() const { return m_nSuccessSeconds; }

    // "9:5:7 3/14/2013": hour, minute, second, month, day, year, no leading zeros.
    static QString timeText(const QDateTime& time);
    // The last four fields: "12,11,%91.67,35.18s". With no success the average is written as
    // "0.00s" rather than a division by zero.
    static QString countsText(int downloads, int successes, int64_t successSeconds);

private:
    QFile m_file;
    QString m_strPath;
    QString m_strProblem;
    QString m_strLaunchTime;
    std::atomic<int> m_nDownloadCount{0};
    std::atomic<int> m_nSuccessCount{0};
    int64_t m_nSuccessSeconds = 0;
};
