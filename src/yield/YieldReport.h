#pragma once

#include "yield/YieldQuery.h"
#include "yield/YieldSource.h"

#include <QString>
#include <QStringList>

// The yield report as a PDF: A4, a heading with the span, the filters and the totals, one chart
// a section (the pane's own charts) and the failed units. Used by File > "Export Yield
// Report..." and by --yield-report; needs no window, but a QApplication (the charts are
// graphics items).
namespace YieldReport {

inline constexpr char kOption[] = "--yield-report";

bool writePdf(const QString& path, const YieldSummary& summary, const YieldFilter& filter, bool chinese,
              QString* error);

// tessellwright --yield-report FILE.pdf [--since DATE] [--until DATE] [--station NAME]. arguments
// are the program's own (the first being the program). Returns the exit code; what the operator
// reads goes to out (success) or err (failure).
int command(const QStringList& arguments, const YieldSourceOptions& source, bool chinese, QString* out, QString* err);
bool isCommand(int argc, char** argv);

} // namespace YieldReport
