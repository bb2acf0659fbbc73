#include "headless/HeadlessOptions.h"

#include <QCommandLineParser>

#include <cmath>
#include <cstring>

namespace {

constexpr double kMaxTimeoutSeconds = 2000000;

const char kDescription[] =
    "Writes a download package into the devices attached to this station, without a window.\n"
    "\n"
    "  tessellwright --headless --package FILE [--type blf|fbf] [--units N] [--timeout SECONDS] [--json]\n"
    "\n"
    "The run uses the station's settings, log, engine libraries and 7-Zip, as the window does.\n"
    "It ends when N units have finished (passed or failed), at the time-out, or on SIGINT or\n"
    "SIGTERM. Standard output: one line per finished unit and a closing summary (with --json,\n"
    "one JSON object per line). Standard error: messages and progress for a person.\n"
    "\n"
    "Exit status:\n"
    "  0    every finished unit passed, and the count (if given) was reached\n"
    "  1    at least one unit failed, or another copy runs on this station\n"
    "  2    the package was refused\n"
    "  3    an engine library or an engine call failed\n"
    "  4    the time-out came before the count was reached\n"
    "  5    bad arguments\n"
    "  6    the station folder cannot be written or the station lock cannot be taken\n"
    "  130  ended by SIGINT\n"
    "  143  ended by SIGTERM";

const char* const kOwnOptions[] = {"--headless", "--package", "--type", "--units",    "--timeout", "--json",
                                   "--help",     "-h",        "-?",     "--help-all", "--version", "-v"};

HeadlessOptions failure(const QString& text)
{
    HeadlessOptions options;
    options.action = HeadlessOptions::Action::Error;
    options.text = text;
    return options;
}

} // namespace

bool HeadlessOptions::wanted(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* equals = std::strchr(argument, '=');
        const std::size_t length = equals != nullptr ? std::size_t(equals - argument) : std::strlen(argument);
        for (const char* name : kOwnOptions) {
            if (std::strlen(name) == length && std::strncmp(argument, name, length) == 0)
                return true;
        }
    }
    return false;
}

HeadlessOptions HeadlessOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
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
    parser.addOptions({headless, package, type, units, timeout, json});

    if (!parser.parse(arguments))
        return failure(parser.errorText());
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
    if (!parser.isSet(headless))
        return failure(QStringLiteral("These options need --headless."));
    for (const QCommandLineOption* once : {&package, &type, &units, &timeout}) {
        if (parser.values(*once).size() > 1)
            return failure(QStringLiteral("--%1 is given more than once.").arg(once->names().constFirst()));
    }

    HeadlessOptions options;
    options.action = Action::Run;
    options.json = parser.isSet(json);
    options.packagePath = parser.value(package);
    if (options.packagePath.isEmpty())
        return failure(QStringLiteral("--package FILE is needed."));

    if (parser.isSet(type)) {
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
        options.timeoutMs = std::max<qint64>(1, qint64(std::llround(seconds * 1000)));
    }
    return options;
}
