/*
 * Supplies the texts, settings names and sizes of the work-information table as pure functions of
 * their arguments. The chinese flag chooses wording and also the section and keys where station
 * and product are stored, so the caller must use the same flag for reading and writing them.
 */
#include "core/WorkInfoRules.h"

#include <algorithm>

QStringList WorkInfoRules::rowLabels(bool chinese)
{
    // The order must follow the Row enum, since a label's index is its row.
    if (chinese) {
        return {QStringLiteral("信息列"),    QStringLiteral("当前用户"), QStringLiteral("当前工作站"),
                QStringLiteral("产品信息"),  QStringLiteral("下载总数"), QStringLiteral("成功次数"),
                QStringLiteral("下载成功率")};
    }
    // "Infomation" is the column's established heading; operators and screenshots know it so.
    return {QStringLiteral("Infomation List"), QStringLiteral("User"),          QStringLiteral("Station"),
            QStringLiteral("ProductInfo"),     QStringLiteral("DownloadTotal"), QStringLiteral("SuccessNum"),
            QStringLiteral("SuccessRate")};
}

QString WorkInfoRules::detailHeading(bool chinese)
{
    return chinese ? QStringLiteral("详细信息") : QStringLiteral("Detailed Information");
}

WorkInfoRules::SettingsKeys WorkInfoRules::settingsKeys(bool chinese)
{
    if (chinese)
        return {QStringLiteral("用户信息设置"), QStringLiteral("当前工作站"), QStringLiteral("产品信息")};
    return {QStringLiteral("User_Info_Settings"), QStringLiteral("Current_WorkStation_Info"),
            QStringLiteral("Product_Info")};
}

QString WorkInfoRules::rateText(int total, int successes)
{
    // The cast comes before the division, which would otherwise drop the fraction.
    const double rate = total == 0 ? 0.0 : double(successes) * 100.0 / double(total);
    return QString::asprintf("%%%.2f", rate);
}

int WorkInfoRules::rowCountForHeight(int clientHeight)
{
    // Integer division drops a partial row: 299 pixels give 9 rows, while 200 give 6, raised to 8.
    return std::max(kMinimumRowCount, clientHeight / kRowHeight);
}

int WorkInfoRules::detailColumnWidth(int clientWidth, int labelColumnWidth, int scrollBarWidth)
{
    return clientWidth - labelColumnWidth - scrollBarWidth;
}

QString WorkInfoRules::fingerprintText(bool chinese, const QString& sha256Hex)
{
    // A shorter digest is shown whole, as left() never pads.
    return (chinese ? QStringLiteral("压缩包 SHA-256: ") : QStringLiteral("Package SHA-256: ")) + sha256Hex.left(12);
}

QString WorkInfoRules::workOrderText(bool chinese, const QString& workOrder, const QString& batch)
{
    QStringList parts;
    if (!workOrder.isEmpty())
        parts << (chinese ? QStringLiteral("工单: ") : QStringLiteral("Work order: ")) + workOrder;
    if (!batch.isEmpty())
        parts << (chinese ? QStringLiteral("批次: ") : QStringLiteral("Batch: ")) + batch;
    // The separator appears only between two parts, so a lone batch has no leading blanks.
    return parts.join(QStringLiteral("  "));
}
