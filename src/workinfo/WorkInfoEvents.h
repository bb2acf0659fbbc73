#pragma once

#include <QEvent>
#include <QString>

// Event 1026, posted by the device list view after every finished download: the two counts.
class TotalsEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1026);
    TotalsEvent(int downloadCount, int successCount)
        : QEvent(kType), m_downloadCount(downloadCount), m_successCount(successCount)
    {}
    int downloadCount() const { return m_downloadCount; }
    int successCount() const { return m_successCount; }

private:
    int m_downloadCount;
    int m_successCount;
};

// Event 1027, sent (not posted) by the package checks for every "PlatformInfo.ini" they meet:
// the receiver reads the file before sendEvent returns.
class PlatformInfoEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1027);
    explicit PlatformInfoEvent(QString path) : QEvent(kType), m_path(std::move(path)) {}
    const QString& path() const { return m_path; }

private:
    QString m_path;
};
