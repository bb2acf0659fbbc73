#pragma once

#include <QString>
#include <QStringList>

// The work-information column's rules that need no window: its texts in both languages, where
// station and product live in the settings file, the rate text and the table's size rules.
// Used by CWorkInfoView.
class WorkInfoRules {
public:
    // Rows 0 to 6 carry fixed meanings; platform information starts below them.
    static constexpr int kFirstInfoRow = 7;
    static constexpr int kMinimumRowCount = 8;
    static constexpr int kRowHeight = 30;
    // Rows added at once when platform information runs past the last row.
    static constexpr int kRowGrowth = 5;

    enum Row { HeaderRow = 0, UserRow = 1, StationRow = 2, ProductRow = 3, TotalRow = 4, SuccessRow = 5, RateRow = 6 };

    // Column 0 of rows 0 to 6.
    static QStringList rowLabels(bool chinese);
    // The heading of column 1, cell (0, 1).
    static QString detailHeading(bool chinese);

    struct SettingsKeys {
        QString section;
        QString stationKey;
        QString productKey;
    };
    static SettingsKeys settingsKeys(bool chinese);

    // The short package fingerprint below the table: the first 12 hex digits of its SHA-256.
    static QString fingerprintText(bool chinese, const QString& sha256Hex);
    // The work order the units are made for, and its batch when one is set; empty without a
    // work order or a batch.
    static QString workOrderText(bool chinese, const QString& workOrder, const QString& batch);

    // "%" first, then the rate with two decimals: 2 of 3 gives "%66.67". A total of 0 (the
    // device list never posts one) reads "%0.00" rather than a division by zero.
    static QString rateText(int total, int successes);

    // The larger of 8 and the whole rows of 30 pixels that fit the height.
    static int rowCountForHeight(int clientHeight);
    // What is left for column 1 beside column 0 and a vertical scroll bar; may be negative.
    static int detailColumnWidth(int clientWidth, int labelColumnWidth, int scrollBarWidth);
};
