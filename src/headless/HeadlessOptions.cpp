/*
 * Turns the command line into one HeadlessOptions value: a run with its settings, a text to print,
 * or a refusal with its reason. wanted() is a quick look at the raw arguments that needs no Qt
 * objects, while parse() does the full reading through parseArguments(). The latter stops at the
 * first fault, so a refusal names one reason. Nothing is printed and the process is not ended
 * here; the caller acts on the action field.
 */
#include "headless/HeadlessOptions.h"

#include "records/RecordSettings.h"
#include "records/WorkOrder.h"

#include <QCommandLineParser>

#include <cmath>
#include <cstring>

namespace {

// 2000000 seconds make 2000000000 milliseconds, still below the 2147483647 a 32-bit int can hold.
// The refusal text for --timeout spells the number out, so the two must change together.
constexpr double kMaxTimeoutSeconds = 2000000;

// Shown as part of the help text. It is read as Latin-1, so keep it to plain ASCII. The parser
// below knows only the options of --headless, help and version; the other commands are here for
// the reader.
const char kDescription[] =
    "Writes a download package into the devices attached to this station without a window, or\n"
    "exports what the station has recorded. Without arguments the window opens.\n"
    "\n"
    "  tessellwright --headless --package FILE [--type blf|fbf] [--units N] [--timeout SECONDS] [--json]\n"
    "                [--work-order WO] [--batch B]\n"
    "  tessellwright --export-records FROM TO FILE\n"
    "  tessellwright --yield-report FILE.pdf [--since DATE] [--until DATE] [--station NAME]\n"
    "                [--simulated yes|no]\n"
    "  tessellwright --serve\n"
    "  tessellwright --prune-line-records BEFORE\n"
    "  tessellwright --help | --version\n"
    "\n"
    "--headless: the run uses the station's settings, log, engine libraries and 7-Zip, as the\n"
    "window does. It ends when N units have finished (passed or failed), at the time-out, or on\n"
    "SIGINT or SIGTERM. Standard output: one line per finished unit and a closing summary (with\n"
    "--json, one JSON object per line; a refusal's summary carries its message and messageId).\n"
    "Standard error: messages and progress for a person.\n"
    "--work-order and --batch go on the run and every unit; a station with Require_Work_Order=1\n"
    "refuses a run without --work-order, and one whose work order Work_Order_Pattern refuses.\n"
    "\n"
    "--export-records: the units whose download started from FROM up to TO, as CSV.\n"
    "--yield-report: the yield charts and the failed units of the span, as a PDF; --station\n"
    "takes one station's units, --simulated yes counts the simulated engine's units too.\n"
    "FROM, TO, DATE: 2026-03-14 or 2026-03-14T09:30[:00][Z], local unless a zone is given; a date\n"
    "as TO or --until takes that whole day in. A range that ends before it begins is refused.\n"
    "--prune-line-records: removes from the line database the units whose download started\n"
    "before BEFORE (a date or time as above), with their lines and counts; refused without one.\n"
    "\n"
    "--serve: runs the station without a window under line control (a PLC over Modbus TCP, an MES\n"
    "over HTTP, as [Line_Control] in the settings file sets up) until SIGTERM, then closes as the\n"
    "window does and ends with 143 (130 after SIGINT). It takes no other argument and ends with 5\n"
    "when no line control server is set up; 3, 6 and 7 as for --headless.\n"
    "\n"
    "Exit status of --headless:\n"
    "  0    every finished unit passed, and the count (if given) was reached\n"
    "  1    at least one unit failed\n"
    "  2    the package was refused\n"
    "  3    an engine library or an engine call failed\n"
    "  4    the time-out came before the count was reached\n"
    "  5    bad arguments\n"
    "  6    the station folder cannot be written or the station lock cannot be taken\n"
    "  7    another copy of the program runs on this station\n"
    "  130  ended by SIGINT\n"
    "  143  ended by SIGTERM\n"
    "Exit status of --export-records and --yield-report:\n"
    "  0    written\n"
    "  1    not written (the reason on standard error)\n"
    "  5    bad arguments";

// Kept in step by hand with the options parseArguments() adds: one missing here would not be
// noticed by wanted() when it is the only option given.
const char* const kOwnOptions[] = {"--headless", "--package",  "--type",       "--units", "--timeout",
                                   "--json",     "--help",     "--work-order", "--batch", "-h",
                                   "-?",         "--help-all", "--version",    "-v"};

HeadlessOptions failure(const QString& text)
{
    // The remaining fields keep their defaults; parse() adds jsonAsked afterwards.
    HeadlessOptions options;
    options.action = HeadlessOptions::Action::Error;
    options.text = text;
    return options;
}

// A script that asked for JSON reads standard output as JSON even when the arguments are wrong.
bool asksForJson(const QStringList& arguments)
{
    // Searches the raw arguments, because a failure returns fresh options in which json was not
    // filled in.
    return arguments.contains(QStringLiteral("--json"));
}

// Changing one of the two statuses alone stops the build.
static_assert(HeadlessOptions::BadArguments == RecordSettings::kBadArgumentsStatus,
              "every command of the program ends bad arguments with one status");

} // namespace

// True as soon as one argument is an option of this command line, whether or not it is used
// correctly: a wrong combination is left for parse() to refuse with a reason.
bool HeadlessOptions::wanted(int argc, char** argv)
{
    // Starts at 1 to pass over the program's name.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* equals = std::strchr(argument, '=');
        // Only the part before an equals sign is the name: "--units=5" is compared by its first 7
        // characters, as "--units" would be.
        const std::size_t length = equals != nullptr ? std::size_t(equals - argument) : std::strlen(argument);
        for (const char* name : kOwnOptions) {
            // Equal lengths are required first, so a mere beginning such as "--unit" does not
            // match. The bounded compare is needed because the argument may go on after the name.
            if (std::strlen(name) == length && std::strncmp(argument, name, length) == 0)
                return true;
        }
    }
    return false;
}

HeadlessOptions HeadlessOptions::parse(const QStringList& arguments)
{
    HeadlessOptions options = parseArguments(arguments);
    // Only a refusal needs this, since the options of a run carry their own json flag.
    if (options.action == Action::Error)
        options.jsonAsked = asksForJson(arguments);
    return options;
}

HeadlessOptions HeadlessOptions::parseArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    // The option objects are kept because parse(), unlike process(), does not act on help or
    // version itself; isSet below asks for them.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without a window."));
    const QCommandLineOption package(QStringLiteral("package"), QStringLiteral("The download package to write."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("blf or fbf (default: the type in the station's settings)."),
                                  QStringLiteral("blf|fbf"));
    const QCommandLineOption units(QStringLiteral("units"), QStringLiteral("End after N finished units."),
                                   QStringLiteral("N"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("End after SECONDS at the latest."),
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Write standard output as JSON lines."));
    const QCommandLineOption workOrder(QStringLiteral("work-order"),
                                       QStringLiteral("The work order the units are made for (at most 64 characters)."),
                                       QStringLiteral("WO"));
    const QCommandLineOption batch(QStringLiteral("batch"), QStringLiteral("The batch within the work order."),
                                   QStringLiteral("B"));
    parser.addOptions({headless, package, type, units, timeout, json, workOrder, batch});

    // process() would print the error and exit on its own. parse() hands it back, so the caller
    // can choose the exit status and write the JSON summary.
    if (!parser.parse(arguments))
        return failure(parser.errorText());
    // Help comes before version, and both before the checks below, so "--help" works without
    // --headless or a package. An unknown option has already been refused above.
    if (parser.isSet(help)) {
        HeadlessOptions options;
        options.action = Action::Help;
        options.text = parser.helpText();
        return options;
    }
    if (parser.isSet(version)) {
        HeadlessOptions options;
        options.action = Action::Version;
        options.text = versionText();
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().constFirst()));
    // Reached by, say, "--package a.zip" alone, which wanted() lets through.
    if (!parser.isSet(headless))
        return failure(QStringLiteral("These options need --headless."));
    // value() would quietly take the last of several values, so "--units 5 --units 50" would run
    // for 50. The plain switches are left out, as repeating them changes nothing.
    for (const QCommandLineOption* once : {&package, &type, &units, &timeout, &workOrder, &batch}) {
        if (parser.values(*once).size() > 1)
            return failure(QStringLiteral("--%1 is given more than once.").arg(once->names().constFirst()));
    }

    HeadlessOptions options;
    options.action = Action::Run;
    options.json = parser.isSet(json);
    options.packagePath = parser.value(package);
    // Catches both a missing option and an empty value, as in "--package=".
    if (options.packagePath.isEmpty())
        return failure(QStringLiteral("--package FILE is needed."));
    // Checked here, before the station is touched: a value no unit may carry is a wrong argument.
    const std::pair<WorkOrder::Field, const QCommandLineOption*> texts[] = {{WorkOrder::Field::WorkOrder, &workOrder},
                                                                            {WorkOrder::Field::Batch, &batch}};
    // An option that was not given yields an empty string, which goes through the same check.
    for (const auto& [field, option] : texts) {
        if (const OperatorMessage bad = WorkOrder::checkText(field, parser.value(*option)); !bad.isEmpty())
            return failure(QStringLiteral("--%1: %2").arg(option->names().constFirst(), bad.text));
    }
    // Trimmed only after the check, which therefore sees the text as it was typed.
    options.workOrder = parser.value(workOrder).trimmed();
    options.batch = parser.value(batch).trimmed();

    if (parser.isSet(type)) {
        // Lower-cased for the comparison, so "BLF" is taken too; the refusal quotes what was
        // typed. Without --type, packageType keeps its default.
        const QString value = parser.value(type).toLower();
        if (value == QLatin1String("blf"))
            options.packageType = 0;
        else if (value == QLatin1String("fbf"))
            options.packageType = 1;
        else
            return failure(QStringLiteral("--type must be blf or fbf, not \"%1\".").arg(parser.value(type)));
    }
    if (parser.isSet(units)) {
        bool ok = false;
        // ok is false for "abc", "3.5" and numbers too large for an int; 0 and negative numbers
        // convert, and are refused by the lower bound.
        const int count = parser.value(units).toInt(&ok);
        if (!ok || count < 1)
            return failure(
                QStringLiteral("--units must be a whole number of at least 1, not \"%1\".").arg(parser.value(units)));
        options.units = count;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const double seconds = parser.value(timeout).toDouble(&ok);
        // QTimer counts in an int of milliseconds: a little over 24 days at most.
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds)
            return failure(
                QStringLiteral("--timeout must be a number of seconds above 0 and at most 2000000, not \"%1\".")
                    .arg(parser.value(timeout)));
        // Rounded to whole milliseconds but kept at 1 or more: 1.5 gives 1500, while 0.0004 would
        // round to 0 and is raised to 1, so a time-out above zero does not turn into zero.
        options.timeoutMs = std::max<qint64>(1, qint64(std::llround(seconds * 1000)));
    }
    return options;
}
