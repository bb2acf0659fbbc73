#pragma once

// Shared by the record tests: reports as the engine sends them, and reading rows back.

#include "engine/DeviceStatusRecord.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultStatistics.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>

#include <cstring>
#include <memory>

inline std::unique_ptr<DeviceStatusRecord> makeReport(int stage, int state, int value, const QString& message,
                                                      const QString& address)
{
    auto record = std::make_unique<DeviceStatusRecord>();
    std::memset(record.get(), 0, sizeof(DeviceStatusRecord));
    record->stage = stage;
    record->state = state;
    record->value = value;
    const qsizetype m = std::min<qsizetype>(message.size(), kDeviceMessageUnits - 1);
    std::memcpy(record->message, message.utf16(), static_cast<std::size_t>(m) * 2);
    const qsizetype a = std::min<qsizetype>(address.size(), kDeviceAddressUnits - 1);
    std::memcpy(record->usbAddress, address.utf16(), static_cast<std::size_t>(a) * 2);
    return record;
}

// Reads rows of a query as maps, for comparing with expectations; opens and closes its own
// connection so no test holds the file.
inline QList<QVariantMap> readRows(const QString& path, const QString& sql, const QVariantList& binds = {})
{
    QList<QVariantMap> rows;
    const QString name = QStringLiteral("test-reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(sql);
            for (const QVariant& bind : binds)
                query.addBindValue(bind);
            query.exec();
            while (query.next()) {
                QVariantMap row;
                for (int i = 0; i < query.record().count(); ++i)
                    row.insert(query.record().fieldName(i), query.value(i));
                rows.append(row);
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// A station's records in a folder of the test's own, sending to the line database at url.
inline Recorder::Options stationIn(const QTemporaryDir& dir, const QString& url)
{
    return {dir.filePath(QString::fromLatin1(RecordStore::kFileName)),
            dir.filePath(QString::fromLatin1(ResultStatistics::kFileName)), url};
}
