// The catalogue of the operator's messages against the guide's message tables, the filling of a
// message's placeholders, and the README's records schema against the program's. Qt Core (and
// the records' Qt Sql) only: the guide and the README are read as text files.

#include "core/OperatorMessages.h"
#include "engine/DeviceReportRules.h"
#include "records/RecordSchema.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace {

// The text of every message cell (<td class="msg">) in the section "messages" of a guide: a <br>
// is a line break, other tags go, runs of white space become one space and a line's leading
// space goes. A trailing space stays: some messages end in one.
QStringList guideMessages(const QString& html)
{
    // The anchor has to sit inside its heading or after it: the search for the next "<h2" starts
    // at the anchor, so a heading opened behind it would end the section at once. Without an
    // anchor the list is empty, which the callers check.
    const qsizetype from = html.indexOf(QStringLiteral("<a name=\"messages\">"));
    if (from < 0)
        return {};
    qsizetype to = html.indexOf(QStringLiteral("<h2"), from);
    // The last section of a page has no heading after it and runs to the end of the text.
    if (to < 0)
        to = html.size();
    const QString section = html.mid(from, to - from);

    // The lazy ".*?" ends a cell at its own "</td>"; a greedy one would swallow everything up to
    // the last cell. The dot has to match line feeds too, since a cell may be wrapped in the HTML
    // source.
    static const QRegularExpression cell(QStringLiteral("<td class=\"msg\">(.*?)</td>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList messages;
    for (const QRegularExpressionMatch& match : cell.globalMatch(section)) {
        QStringList lines;
        // Breaks are split off before the other tags go, or "<br>" would vanish with them and two
        // lines would run together. Each line is a copy, changed in place below.
        for (QString line : match.captured(1).split(lineBreak)) {
            line.remove(tag);
            line.replace(space, QStringLiteral(" "));
            while (line.startsWith(QLatin1Char(' ')))
                line.remove(0, 1);
            // Entities are decoded after the tags are removed, so that a written "&lt;x&gt;" is
            // kept as text and not taken for a tag. "&amp;" comes last: "&amp;lt;" has to end as
            // "&lt;", where decoding it first would turn it into "<". A "&nbsp;" is decoded after
            // the trimming, so it survives at the start of a line.
            line.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                .replace(QStringLiteral("&nbsp;"), QStringLiteral(" "))
                .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            lines.append(line);
        }
        messages.append(lines.join(QLatin1Char('\n')));
    }
    return messages;
}

// The guide shows a placeholder as "…" or as an example value; a placeholder that comes twice
// shows the same both times.
QRegularExpression patternOf(const QString& text)
{
    // One digit only, as fill() reads it: "%10" is placeholder 1 followed by a 0.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    // The pattern is anchored at both ends, so a missing or extra trailing space fails the match.
    // "%1, ask %1" becomes a named group p1, the escaped text ", ask " and a back reference to p1:
    // it accepts "ann, ask ann" and refuses "ann, ask bob".
    QString pattern = QStringLiteral("^");
    QList<int> seen;
    qsizetype at = 0;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text)) {
        // Literal text is escaped, since messages hold characters such as "." and "(" that mean
        // something else in a pattern.
        pattern += QRegularExpression::escape(text.mid(at, match.capturedStart() - at));
        const int number = match.captured(1).toInt();
        // A group needs at least one character and stops at a line feed, so an empty placeholder
        // fails and a value cannot reach across a line break. The second time a number comes it
        // has to be a back reference, because a group name may be defined only once in a pattern.
        pattern += seen.contains(number) ? QStringLiteral("\\k<p%1>").arg(number)
                                         : QStringLiteral("(?<p%1>[^\\n]+)").arg(number);
        seen.append(number);
        at = match.capturedEnd();
    }
    pattern += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
    return QRegularExpression(pattern);
}

// A message without a Chinese text is shown in English, so the Chinese guide is expected to list
// the English wording for it.
QString shown(const MessageEntry& entry, bool chinese)
{
    return QString::fromUtf16(chinese && entry.chinese != nullptr ? entry.chinese : entry.english);
}

} // namespace

// The guide tests depend on guideMessages() and patternOf(), and the near-miss rows hold those two
// to account. Guides and README are opened below TW_SOURCE_DIR, so the source tree has to be
// present when the test runs.
class TestMessages : public QObject {
    Q_OBJECT
private slots:
    void guideTableListsEveryMessageAndNoOther_data()
    {
        QTest::addColumn<QString>("guide");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English guide") << QStringLiteral(TW_SOURCE_DIR "/docs/guide/index.html") << false;
        QTest::newRow("Chinese guide") << QStringLiteral(TW_SOURCE_DIR "/docs/guide/zh_CN/index.html") << true;
    }

    // The comparison goes both ways: each message's pattern has to match some cell, and each cell
    // has to be matched by some pattern. The patterns built in the first pass are kept for the
    // second.
    void guideTableListsEveryMessageAndNoOther()
    {
        QFETCH(QString, guide);
        QFETCH(bool, chinese);
        QFile file(guide);
        // Only the Chinese guide may be absent; a missing English one fails at the open below.
        if (chinese && !file.exists())
            QSKIP("no Chinese guide in this tree");
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(guide));
        const QStringList messages = guideMessages(QString::fromUtf8(file.readAll()));
        // Stops here with the likely cause when the anchor or the cells' class has changed;
        // otherwise the whole catalogue would be reported as missing.
        QVERIFY2(!messages.isEmpty(), "no message table found under <a name=\"messages\">");

        QList<QRegularExpression> patterns;
        QStringList missing;
        for (const MessageEntry& entry : OperatorMessages::all()) {
            const QRegularExpression pattern = patternOf(shown(entry, chinese));
            // An invalid pattern matches nothing and would show up as a message missing from the
            // guide, so it is reported by its key first.
            QVERIFY2(pattern.isValid(), entry.key);
            patterns.append(pattern);
            const bool listed = std::any_of(messages.cbegin(), messages.cend(),
                                            [&](const QString& message) { return pattern.match(message).hasMatch(); });
            // Both arguments go into one arg() call, which fills them in a single pass: a "%1"
            // inside the message text is printed as it stands. The failure text below relies on
            // the same.
            if (!listed)
                missing.append(QStringLiteral("%1: \"%2\"").arg(QLatin1String(entry.key), shown(entry, chinese)));
        }
        QStringList unknown;
        for (const QString& message : messages) {
            const bool known = std::any_of(patterns.cbegin(), patterns.cend(), [&](const QRegularExpression& pattern) {
                return pattern.match(message).hasMatch();
            });
            if (!known)
                unknown.append(QLatin1Char('"') + message + QLatin1Char('"'));
        }
        // Both lists are collected in full before the check, so one run shows every difference in
        // that guide.
        QVERIFY2(missing.isEmpty() && unknown.isEmpty(),
                 qPrintable(QStringLiteral("Not in the guide's table:\n%1\nIn the guide's table but no message of "
                                           "the program:\n%2")
                                .arg(missing.join('\n'), unknown.join('\n'))));
    }

    // The guide's table is only as good as the reading of it: a cell that differs from the
    // program's text by a character, a line break or a trailing space must not pass.
    void guideReadingTellsNearMissesApart_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("matches");
        // The cell is read as UTF-8 because one row holds "…". The id travels as an int to fit its
        // column and is turned back into a MessageId in the test.
        const auto row = [](const char* name, const char* cell, MessageId id, bool matches) {
            QTest::newRow(name) << QString::fromUtf8(cell) << int(id) << matches;
        };
        row("exact, line break", "Exist two blf files.<br>Please check!", MessageId::TwoBlfFiles, true);
        // The line feed and the indent after the break collapse to one space, which is then
        // removed as leading space.
        row("break and source line wrap", "Exist two blf files.<br>\n  Please check!", MessageId::TwoBlfFiles, true);
        row("no line break", "Exist two blf files. Please check!", MessageId::TwoBlfFiles, false);
        row("one word differs", "Exist two BLF files.<br>Please check!", MessageId::TwoBlfFiles, false);
        row("wrapped in the source",
            "No blf file is found, this zip file maybe a invalid zip or you downloadmode\n"
            "is not right , please check it",
            MessageId::NoBlfFile, true);
        row("placeholder as …", "GetProcAddress for … failed", MessageId::ExportLookupFailed, true);
        row("placeholder as example", "GetProcAddress for ReadBLF failed", MessageId::ExportLookupFailed, true);
        // Two spaces with nothing between them also collapse to one, so no character is left for
        // the placeholder to take.
        row("placeholder left empty", "GetProcAddress for  failed", MessageId::ExportLookupFailed, false);
        row("trailing space kept", "LoadLibrary for libFerrowind.so failed ", MessageId::EngineLoadFailed, true);
        row("trailing space missing", "LoadLibrary for libFerrowind.so failed", MessageId::EngineLoadFailed, false);
        // The two load failures differ in their ending: the text for libFerrowind.so ends in a
        // space, the one for libTallowgate.so does not.
        row("trailing space extra", "LoadLibrary for libTallowgate.so failed ", MessageId::LibraryLoadFailed, false);
        row("repeated placeholder alike",
            "libF.so does not export X, the download cannot start.<br>Please check libF.so!", MessageId::MissingExports,
            true);
        row("repeated placeholder unlike",
            "libF.so does not export X, the download cannot start.<br>Please check libT.so!", MessageId::MissingExports,
            false);
        row("entity",
            "This station's 7-Zip cannot read RAR packages.<br>Repack the package as zip, 7z or tar, or ask "
            "the engineer to install a 7-Zip with the RAR codec (Debian's non-free &quot;7zip-rar&quot; package).",
            MessageId::NoRarSupport, true);
    }

    void guideReadingTellsNearMissesApart()
    {
        QFETCH(QString, cell);
        QFETCH(int, id);
        QFETCH(bool, matches);
        // The second table follows the next heading, so its cell "outside" has to be left out. The
        // size check proves that, and also that there is a first message to compare.
        const QString html = QStringLiteral("<h2><a name=\"messages\"></a>M</h2><table><tr><td class=\"msg\">") + cell +
                             QStringLiteral("</td><td>meaning</td></tr></table><h2>next</h2>"
                                            "<table><tr><td class=\"msg\">outside</td></tr></table>");
        const QStringList messages = guideMessages(html);
        QCOMPARE(messages.size(), 1);
        const MessageEntry& entry = OperatorMessages::entry(MessageId(id));
        QCOMPARE(patternOf(shown(entry, false)).match(messages.constFirst()).hasMatch(), matches);
    }

    // Arguments come from devices, file names and users: whatever they hold is shown as it is.
    void argumentHoldingPlaceholderIsNotFilledAgain_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // Chained QString::arg() calls would fail here: the first gives "a%2 and %2", the second
        // then fills both and gives "ab and b".
        QTest::newRow("argument holds %2")
            << QStringLiteral("%1 and %2") << QStringList{"a%2", "b"} << QStringLiteral("a%2 and b");
        // The opposite order of filling is caught here: with "%2" replaced first, the text is "%1
        // and %1" and ends as "x and x".
        QTest::newRow("argument holds %1")
            << QStringLiteral("%1 and %2") << QStringList{"x", "%1"} << QStringLiteral("x and %1");
        QTest::newRow("placeholder twice")
            << QStringLiteral("%1, ask %1") << QStringList{"ann"} << QStringLiteral("ann, ask ann");
        // A placeholder without an argument stays visible instead of becoming empty.
        QTest::newRow("no argument for it") << QStringLiteral("%1 %2") << QStringList{"a"} << QStringLiteral("a %2");
        QTest::newRow("percent not a placeholder")
            << QStringLiteral("45% of %1%") << QStringList{"x"} << QStringLiteral("45% of x%");
        // QString::arg() would take "%10" as marker ten and give "a"; fill() reads a single digit.
        QTest::newRow("%10 is %1 then 0") << QStringLiteral("%10") << QStringList{"a"} << QStringLiteral("a0");
    }

    void argumentHoldingPlaceholderIsNotFilledAgain()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(OperatorMessages::fill(pattern, arguments), expected);
    }

    // A device's own description may hold anything, "%1" included, and so may its address.
    // A PLC reads a refusal as a number: each message keeps its own, whatever is added before it.
    void stableNumbersAreDistinct()
    {
        // Maps each number to the key that took it, so that a clash can name both messages.
        QHash<quint16, QLatin1String> seen;
        for (const MessageEntry& entry : OperatorMessages::all()) {
            if (entry.id == MessageId::None)
                continue;
            const quint16 number = OperatorMessages::stableNumber(entry.id);
            QVERIFY2(number != 0, entry.key);
            QVERIFY2(!seen.contains(number),
                     qPrintable(QStringLiteral("%1 and %2").arg(seen.value(number), QLatin1String(entry.key))));
            seen.insert(number, QLatin1String(entry.key));
        }
        // Ties the number to the CRC-16 of the text "lineForbidden" and not to a position in the
        // enum, so messages added before it leave it unchanged.
        QCOMPARE(OperatorMessages::stableNumber(MessageId::LineForbidden), qChecksum(QByteArrayView("lineForbidden")));
    }

    void burningFlashTextKeepsDeviceTextAsSent()
    {
        QCOMPARE(DeviceReportRules::burningFlashText(3, QStringLiteral("1-%2"), QStringLiteral("block %1 bad"), 0x1f),
                 QStringLiteral("Device 3:1-%2 burning flash error: block %1 bad Error Code is:0x1f"));
        // Device 0 is shown as no number at all, and a code of -1 as its unsigned 32-bit value,
        // ffffffff.
        QCOMPARE(DeviceReportRules::burningFlashText(0, QStringLiteral("%3"), QStringLiteral("%1"), -1),
                 QStringLiteral("Device :%3 burning flash error: %1 Error Code is:0xffffffff"));
    }

    // The README named a schema version two behind the program's and left tables out: it names
    // the version the program writes and every table of a station's records file.
    void readmeNamesTheRecordsSchemaAsTheProgramMakesIt()
    {
        QFile readme(QStringLiteral(TW_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        // The semicolon is part of the search, so version 1 is not found in "version 12;".
        QVERIFY2(text.contains(QStringLiteral("Schema (version %1;").arg(RecordSchema::kCurrentVersion)),
                 "the README's schema version is not the program's");

        QStringList tables;
        {
            // The block ends the life of the query and the handle before removeDatabase(), which
            // warns about a connection still in use otherwise.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("schema"));
            db.setDatabaseName(QStringLiteral(":memory:"));
            QVERIFY(db.open());
            QString error;
            // The database in memory starts empty, so the migration has to create every table
            // itself.
            QVERIFY2(RecordSchema::migrate(db, RecordSchema::Dialect::Sqlite, &error), qPrintable(error));
            QSqlQuery query(db);
            // SQLite's internal tables, such as sqlite_sequence, are left out, as they are no part
            // of the schema to document.
            QVERIFY(query.exec(QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")));
            while (query.next())
                tables << query.value(0).toString();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("schema"));
        // With an empty list the loop below would find nothing missing and pass.
        QVERIFY(tables.size() > 3);
        QStringList missing;
        for (const QString& table : std::as_const(tables)) {
            // The backticks keep an ordinary word in the prose, or part of a longer name, from
            // counting as the table's mention.
            if (!text.contains(QLatin1Char('`') + table + QLatin1Char('`')))
                missing << table;
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }
};

// Runs under a QCoreApplication, so no display is needed. The moc output is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
