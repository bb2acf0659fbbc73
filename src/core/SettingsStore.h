#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// What the device list needs of the settings file: a few named values to read at start-up and
// write at shutdown. The program uses ProfileSettingsStore; tests give an in-memory one.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual QString readText(const QString& section, const QString& key, int capacity) = 0;
    virtual int readNumber(const QString& section, const QString& key, int defaultValue) = 0;
    // Every key of a section with its value, in file order.
    virtual QList<QPair<QString, QString>> readSection(const QString& section) = 0;
    // Write failures are the caller's to ignore.
    virtual void writeText(const QString& section, const QString& key, const QString& value) = 0;
    // Many keys of one section, in this order, as writeText for each would leave them. A store
    // that rewrites a whole file per write does them in one rewrite.
    virtual void writeTexts(const QString& section, const QList<QPair<QString, QString>>& keysAndValues)
    {
        for (const auto& [key, value] : keysAndValues)
            writeText(section, key, value);
    }
};

// The settings file beside the executable. The path is asked for at every use, as the main frame
// recomputes it.
class ProfileSettingsStore : public SettingsStore {
public:
    explicit ProfileSettingsStore(std::function<QString()> path) : m_path(std::move(path)) {}

    QString readText(const QString& section, const QString& key, int capacity) override;
    int readNumber(const QString& section, const QString& key, int defaultValue) override;
    QList<QPair<QString, QString>> readSection(const QString& section) override;
    void writeText(const QString& section, const QString& key, const QString& value) override;
    void writeTexts(const QString& section, const QList<QPair<QString, QString>>& keysAndValues) override;

private:
    std::function<QString()> m_path;
};
