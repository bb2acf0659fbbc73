/*
 * Turns yield figures, filters and failure values into finished English or Chinese strings for
 * display. Fixed labels come from a single switch that holds both languages side by side; the
 * sentence builders pick a whole pattern per language and fill its numbered markers, so word order
 * can differ between the two. Nothing is kept between calls: the language arrives as a flag each
 * time, and the functions can be called in any order. Fractions and milliseconds are scaled here
 * to percent and seconds, then written with one decimal. Several functions return an empty string
 * when there is nothing to say, which callers can test for.
 */
#include "yield/YieldTexts.h"

#include <QLocale>

namespace YieldTexts {

namespace {

// Both pointers refer to string literals, which live as long as the program, so a Pair can be
// returned by value and owns nothing.
struct Pair {
    const char16_t* english;
    const char16_t* chinese;
};

// The switch has no default, so a compiler that checks enum switches can warn when a new YieldText
// has no case here.
Pair pairOf(YieldText id)
{
    switch (id) {
    case YieldText::PaneTitle:
        return {u"Yield", u"良率"};
    case YieldText::ThisRun:
        return {u"This run", u"本次运行"};
    case YieldText::Today:
        return {u"Today", u"今天"};
    case YieldText::Last7Days:
        return {u"Last 7 days", u"最近 7 天"};
    case YieldText::Range:
        return {u"Range", u"时间范围"};
    case YieldText::Station:
        return {u"Station", u"工位"};
    case YieldText::Product:
        return {u"Product", u"产品"};
    case YieldText::Package:
        return {u"Package (SHA-256)", u"软件包 (SHA-256)"};
    case YieldText::All:
        return {u"All", u"全部"};
    case YieldText::Refresh:
        return {u"Refresh", u"刷新"};
    case YieldText::SlotChart:
        return {u"Passed and failed units per slot", u"各槽位通过与失败数"};
    case YieldText::CauseChart:
        return {u"Failures by cause", u"失败原因"};
    case YieldText::StageChart:
        return {u"Failures by stage", u"失败阶段"};
    case YieldText::CycleChart:
        return {u"Cycle time of passed units", u"通过单元的节拍时间"};
    case YieldText::HourChart:
        return {u"Units per hour", u"每小时产量"};
    case YieldText::StationChart:
        return {u"Yield and units per hour per station", u"各工位良率与每小时产量"};
    case YieldText::Passed:
        return {u"Passed", u"通过"};
    case YieldText::Failed:
        return {u"Failed", u"失败"};
    case YieldText::Units:
        return {u"Units", u"数量"};
    case YieldText::YieldPercent:
        return {u"Yield (%)", u"良率 (%)"};
    case YieldText::UnitsPerHour:
        return {u"Units per hour", u"每小时产量"};
    case YieldText::Seconds:
        return {u"Seconds", u"秒"};
    case YieldText::Other:
        return {u"Other", u"其他"};
    case YieldText::FailedUnits:
        return {u"Failed units", u"失败单元"};
    case YieldText::Time:
        return {u"Time", u"时间"};
    case YieldText::Slot:
        return {u"Slot", u"槽位"};
    case YieldText::BootRomAddress:
        return {u"Boot ROM address", u"引导 ROM 地址"};
    case YieldText::BootLoaderAddress:
        return {u"Boot loader address", u"引导加载程序地址"};
    case YieldText::Cause:
        return {u"Cause", u"原因"};
    case YieldText::ReportTitle:
        return {u"Yield Report", u"良率报告"};
    // The marker stays in the returned text: the caller fills it with arg, as it must for Made and
    // Page below.
    case YieldText::UnitTitle:
        return {u"Unit %1", u"单元 %1"};
    case YieldText::Result:
        return {u"Result", u"结果"};
    case YieldText::Operator:
        return {u"Operator", u"操作员"};
    case YieldText::Lines:
        return {u"Debug lines", u"调试信息"};
    case YieldText::NoRecords:
        return {u"No finished units in this span.", u"此时间段内没有完成的单元。"};
    case YieldText::Simulated:
        return {u"Simulated units", u"模拟单元"};
    case YieldText::SimulatedIncluded:
        return {u"Simulated units are included: no device was written for them.",
                u"已包含模拟单元：这些单元没有写入任何设备。"};
    case YieldText::Made:
        return {u"Made %1", u"生成于 %1"};
    case YieldText::Page:
        return {u"Page %1", u"第 %1 页"};
    }
    // Reached for a value that matches no case. Empty literals rather than null pointers give the
    // caller an empty string.
    return {u"", u""};
}

QString number(double value)
{
    // The C locale keeps a point as the decimal sign whatever the system's language, and writes no
    // group separators: 1234.5 becomes "1234.5".
    return QLocale::c().toString(value, 'f', 1);
}

} // namespace

QString text(YieldText id, bool chinese)
{
    const Pair pair = pairOf(id);
    // No length is passed, so fromUtf16 reads up to the literal's terminating zero and copies the
    // characters into the result.
    return QString::fromUtf16(chinese ? pair.chinese : pair.english);
}

QString stage(FailureStage value, bool chinese)
{
    switch (value) {
    case FailureStage::BootRom:
        return chinese ? QStringLiteral("引导 ROM") : QStringLiteral("Boot ROM");
    case FailureStage::BootLoader:
        return chinese ? QStringLiteral("引导加载程序") : QStringLiteral("Boot loader");
    case FailureStage::Burning:
        return chinese ? QStringLiteral("烧写") : QStringLiteral("Burning");
    case FailureStage::FlashError:
        return chinese ? QStringLiteral("闪存错误") : QStringLiteral("Flash error");
    case FailureStage::Stalled:
        return chinese ? QStringLiteral("停滞") : QStringLiteral("Stalled");
    case FailureStage::Interrupted:
        return chinese ? QStringLiteral("中断") : QStringLiteral("Interrupted");
    case FailureStage::Lost:
        return chinese ? QStringLiteral("丢失") : QStringLiteral("Lost");
    }
    // A value outside the enumerators gives a null string instead of a wrong stage name.
    return QString();
}

// The tests run from the most to the least specific, and the first that holds decides. The
// collective "other" entry comes before them, so its remaining fields are not looked at.
QString cause(const YieldCause& value, bool chinese)
{
    if (value.other)
        return text(YieldText::Other, chinese);
    // A negative code means there is none, while 0 is shown as a code. The number is written in
    // hexadecimal: 26 gives "Burning flash error 0x1a".
    if (value.flashCode >= 0) {
        const QString code = QString::number(value.flashCode, 16);
        return (chinese ? QStringLiteral("烧写闪存错误 0x") : QStringLiteral("Burning flash error 0x")) + code;
    }
    // The message is passed on as recorded, in whatever language it has; the flag has no effect on
    // it.
    if (!value.message.isEmpty())
        return value.message;
    return stage(value.stage, chinese);
}

QString totals(const YieldSummary& summary, bool chinese)
{
    // yield() is a fraction, so 0.97 becomes "97.0" here. The first-pass and final yields below
    // are scaled the same way.
    const QString yield = number(summary.yield() * 100.0);
    // Each arg call fills the lowest marker left, so the calls must follow the order of the
    // markers. With units() 100, passed 97, failed 3, yield() 0.97 and 55 per hour this reads "100
    // units, 97 passed, 3 failed, yield 97.0 %, 55.0 units per hour". The local variable hides the
    // function text() from here on.
    QString text = chinese ? QStringLiteral("共 %1 个单元，通过 %2，失败 %3，良率 %4%，每小时 %5 个")
                                 .arg(summary.units())
                                 .arg(summary.passed)
                                 .arg(summary.failed)
                                 .arg(yield, number(summary.unitsPerHour))
                           : QStringLiteral("%1 units, %2 passed, %3 failed, yield %4 %, %5 units per hour")
                                 .arg(summary.units())
                                 .arg(summary.passed)
                                 .arg(summary.failed)
                                 .arg(yield, number(summary.unitsPerHour));
    // Units known by their identity: did they pass the first time, and in the end?
    if (summary.identities > 0) {
        const QString firstPass = number(summary.firstPassYield() * 100.0);
        // The word final is special in C++ only in certain places, so it is a legal variable name
        // here.
        const QString final = number(summary.finalYield() * 100.0);
        text += chinese ? QStringLiteral("；%1 台单元：一次通过率 %2%，最终良率 %3%")
                              .arg(summary.identities)
                              .arg(firstPass, final)
                        : QStringLiteral("; %1 identified units: first-pass yield %2 %, final yield %3 %")
                              .arg(summary.identities)
                              .arg(firstPass, final);
        // Asked only when some units have an identity; without any, the whole line counts by
        // download and needs no such remark.
        if (summary.withoutIdentity > 0)
            text += chinese ? QStringLiteral("（另有 %1 次下载无单元标识，只按下载计）").arg(summary.withoutIdentity)
                            : QStringLiteral(" (%1 downloads without a unit identity count by download only)")
                                  .arg(summary.withoutIdentity);
    }
    // Beside the yield, never in it: no verdict was given on these.
    if (summary.interrupted + summary.lost > 0) {
        // Both counts are named as soon as either is above zero, so 2 interrupted and none lost
        // reads "2 interrupted, 0 lost".
        text += chinese ? QStringLiteral("（不计入良率：中断 %1，丢失 %2）").arg(summary.interrupted).arg(summary.lost)
                        : QStringLiteral(" (not in the yield: %1 interrupted, %2 lost)")
                              .arg(summary.interrupted)
                              .arg(summary.lost);
    }
    return text;
}

QString slotAxis(const YieldSummary& summary, bool chinese)
{
    // constFirst and constLast need at least one element, so an empty list has to leave here.
    if (summary.slotCounts.isEmpty())
        return QString();
    // The range is taken from the two ends of the list without a search, so it is right only if
    // slotCounts is ordered by slot number.
    const int first = summary.slotCounts.constFirst().slot;
    const int last = summary.slotCounts.constLast().slot;
    QString text = chinese ? QStringLiteral("槽位 %1–%2").arg(first).arg(last)
                           : QStringLiteral("Slots %1–%2").arg(first).arg(last);
    // A long list would run off the chart; the failed-units table has them all.
    constexpr int kNamed = 12;
    // The first kNamed failed slots are listed and the rest just counted. With 15 failed slots, 12
    // are named and more ends at 3; English then adds "and 3 more", while Chinese gives the total,
    // 15.
    QStringList failed;
    int more = 0;
    for (const YieldSlot& slot : summary.slotCounts) {
        if (slot.failed == 0)
            continue;
        if (failed.size() < kNamed)
            failed << QString::number(slot.slot);
        else
            ++more;
    }
    if (failed.isEmpty())
        return text;
    QString listed = failed.join(QStringLiteral(", "));
    if (more > 0)
        listed +=
            chinese ? QStringLiteral(" 等 %1 个").arg(failed.size() + more) : QStringLiteral(" and %1 more").arg(more);
    return text + (chinese ? QStringLiteral("；失败：") : QStringLiteral("; failed: ")) + listed;
}

QString cycleTimes(const YieldSummary& summary, bool chinese)
{
    // A negative median stands for no measured cycle time; 0 is still shown, as "0.0". The
    // percentile has no check of its own and is taken to be set along with the median.
    if (summary.medianMs < 0)
        return QString();
    const QString median = number(static_cast<double>(summary.medianMs) / 1000.0);
    const QString p95 = number(static_cast<double>(summary.p95Ms) / 1000.0);
    return chinese ? QStringLiteral("中位数 %1 秒，95 百分位 %2 秒").arg(median, p95)
                   : QStringLiteral("Median %1 s, 95th percentile %2 s").arg(median, p95);
}

QString timeText(const QDateTime& time)
{
    // An invalid time gives an empty string, so the span functions put words in place of an open
    // start before they call this.
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QString span(const YieldFilter& filter, bool chinese)
{
    // A run id other than 0 decides alone: the filter's from and to are not looked at.
    if (filter.runId != 0) {
        return chinese ? QStringLiteral("时间段：本次运行 (%1)").arg(filter.runId)
                       : QStringLiteral("Span: this run (%1)").arg(filter.runId);
    }
    const QString from = filter.from.isValid()
                             ? timeText(filter.from)
                             : (chinese ? QStringLiteral("最早记录") : QStringLiteral("the first record"));
    const QString to =
        filter.to.isValid() ? timeText(filter.to) : (chinese ? QStringLiteral("现在") : QStringLiteral("now"));
    return chinese ? QStringLiteral("时间段：%1 至 %2").arg(from, to) : QStringLiteral("Span: %1 to %2").arg(from, to);
}

QString span(const YieldFilter& filter, const YieldSummary& summary, const QDateTime& made, bool chinese)
{
    // The start falls back in steps: the summary's own bound, then the first hour that has
    // records, then an invalid time that is worded as the first record.
    const QDateTime from = summary.from.isValid()     ? summary.from
                           : !summary.hours.isEmpty() ? summary.hours.constFirst().hour
                                                      : QDateTime();
    // An open end becomes the time the report was made, so the heading names a fixed moment
    // instead of "now".
    const QDateTime to = summary.to.isValid() ? summary.to : made;
    const QString first =
        from.isValid() ? timeText(from) : (chinese ? QStringLiteral("最早记录") : QStringLiteral("the first record"));
    QString text = chinese ? QStringLiteral("时间段：%1 至 %2").arg(first, timeText(to))
                           : QStringLiteral("Span: %1 to %2").arg(first, timeText(to));
    // The number shown is the summary's, not the filter's, and it is left out when the summary
    // carries no run id above 0.
    if (filter.runId != 0 && summary.runId > 0)
        text += chinese ? QStringLiteral("（本次运行 %1）").arg(summary.runId)
                        : QStringLiteral(" (this run, %1)").arg(summary.runId);
    return text;
}

QString filters(const YieldFilter& filter, bool chinese)
{
    const QString all = text(YieldText::All, chinese);
    auto shown = [&](const QString& value) { return value.isEmpty() ? all : value; };
    // All three values go into a single arg call, which replaces the markers in one pass. A
    // product name that itself contains "%1" is therefore not filled in again, as it could be with
    // chained calls.
    return chinese ? QStringLiteral("工位：%1；产品：%2；软件包：%3")
                         .arg(shown(filter.station), shown(filter.product), shown(filter.sha256))
                   : QStringLiteral("Station: %1; product: %2; package: %3")
                         .arg(shown(filter.station), shown(filter.product), shown(filter.sha256));
}

QString listedFailures(const YieldSummary& summary, bool chinese)
{
    // A list at least as long as the count holds them all and needs no note: 40 listed of 40 gives
    // an empty string.
    const qint64 all = summary.notPassed();
    if (summary.failedUnits.size() >= all)
        return QString();
    return chinese ? QStringLiteral("显示最新的 %1 个，共 %2 个失败单元").arg(summary.failedUnits.size()).arg(all)
                   : QStringLiteral("Newest %1 of %2 failed units").arg(summary.failedUnits.size()).arg(all);
}

} // namespace YieldTexts
