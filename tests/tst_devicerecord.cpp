/*
 * Pins down the binary record the engine hands over, the table of state names, and the path a
 * report takes through EngineCallback to a receiving object. The layout and name checks are
 * table-driven: each data slot supplies rows and the slot of the same name compares one row. The
 * delivery checks fill a zeroed record, pass it to EngineCallback with a ReportSink as context,
 * then call sendPostedEvents, because the report waits as a posted event until then. Only after
 * that call do they look at what the sink holds.
 */
#include "engine/DeviceReportEvent.h"
#include "engine/DeviceStatusRecord.h"
#include "engine/EngineCallback.h"

#include <QCoreApplication>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

// Keeps every device report it receives, as the device list view would.
class ReportSink : public QObject {
public:
    // Copies, because Qt deletes a posted event once it is delivered. An entry here and the one at
    // the same index in values come from the same event.
    std::vector<DeviceStatusRecord> records;
    std::vector<int32_t> values;

protected:
    void customEvent(QEvent* event) override
    {
        // The type check is what makes the static_cast below valid, as customEvent receives events
        // of any user type.
        if (event->type() != DeviceReportEvent::kType)
            return;
        auto* report = static_cast<DeviceReportEvent*>(event);
        records.push_back(report->record());
        values.push_back(report->engineValue());
    }
};

// Writes text as the engine might: a text that fills the field gets no terminator, and units
// behind a written terminator keep their old content. The text itself must be zero-terminated.
void fill(char16_t* field, std::size_t units, const char16_t* text)
{
    std::size_t i = 0;
    for (; text[i] != 0 && i < units; ++i)
        field[i] = text[i];
    if (i < units)
        field[i] = 0;
}

} // namespace

class TestDeviceRecord : public QObject {
    Q_OBJECT
private slots:
    void layout_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("expected");
        // Offsets are in bytes. The message starts at 12 and usbAddress at 4012, which leaves 4000
        // bytes, or 2000 UTF-16 units, between them.
        QTest::newRow("size") << int(sizeof(DeviceStatusRecord)) << 4552;
        QTest::newRow("stage") << int(offsetof(DeviceStatusRecord, stage)) << 4;
        QTest::newRow("message") << int(offsetof(DeviceStatusRecord, message)) << 12;
        QTest::newRow("usbAddress") << int(offsetof(DeviceStatusRecord, usbAddress)) << 4012;
        QTest::newRow("state") << int(offsetof(DeviceStatusRecord, state)) << 4532;
        // 4540 is divisible by 4 but not by 8, so natural 8-byte alignment would move this field
        // to 4544 and shift what follows.
        QTest::newRow("startTime, packed on 4") << int(offsetof(DeviceStatusRecord, startTime)) << 4540;
        // startTime takes 8 bytes from 4540, so this lands on 4548, and 4 more bytes give the size
        // of 4552.
        QTest::newRow("reservedC") << int(offsetof(DeviceStatusRecord, reservedC)) << 4548;
    }
    void layout()
    {
        QFETCH(int, offset);
        QFETCH(int, expected);
        QCOMPARE(offset, expected);
    }

    void stateTable_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        const char16_t* names[] = {u"Idle",
                                   u"Image Initialization",
                                   u"BootRom Initialization ",
                                   u"BootLoader Preparation",
                                   u"Connection Establishing",
                                   u"Downloading Data",
                                   u"Abort Process",
                                   u"",
                                   u"Passed Successfully",
                                   u"USB Remove",
                                   u"Downloading:Debug Log",
                                   u"Burning Flash",
                                   u"Uploading Data",
                                   u"Waiting for UE Upload data",
                                   u"Erasing All Flash",
                                   u""};
        // The code equals the position except in the last row, where position 15 carries code 254,
        // so a code can't be used as an index throughout.
        for (int i = 0; i < 16; ++i)
            QTest::addRow("position %d", i) << i << (i == 15 ? 254 : i) << QString::fromUtf16(names[i]);
    }
    void stateTable()
    {
        QFETCH(int, position);
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(kStateNameTable[position].code, code);
        // The comparison is exact, so the trailing space in "BootRom Initialization " counts.
        QCOMPARE(QString::fromUtf16(kStateNameTable[position].name), name);
    }

    void unterminatedFieldsStopAtTheirEnd()
    {
        auto record = std::make_unique<DeviceStatusRecord>();
        std::memset(record.get(), 0, sizeof *record);
        std::fill(std::begin(record->message), std::end(record->message), u'm');
        std::fill(std::begin(record->usbAddress), std::end(record->usbAddress), u'a');
        // The field after each text is not zero either, so reading on would be caught.
        record->state = 0x41414141;
        QCOMPARE(fieldLength(record->message, kDeviceMessageUnits), kDeviceMessageUnits);
        QCOMPARE(fieldLength(record->usbAddress, kDeviceAddressUnits), kDeviceAddressUnits);
        // Writes five units and a zero over the field full of 'a', so the length must stop at the
        // first zero and ignore the leftovers behind it.
        fill(record->usbAddress, kDeviceAddressUnits, u"1-2.3");
        QCOMPARE(fieldLength(record->usbAddress, kDeviceAddressUnits), std::size_t(5));
    }

    void postedCopySurvivesTheEngineReusingItsBuffer()
    {
        ReportSink sink;
        auto engineBuffer = std::make_unique<DeviceStatusRecord>();
        std::memset(engineBuffer.get(), 0, sizeof *engineBuffer);
        engineBuffer->reservedA = 0xA1;
        engineBuffer->stage = StageBootLoader;
        engineBuffer->value = 42;
        fill(engineBuffer->message, kDeviceMessageUnits, u"writing image");
        fill(engineBuffer->usbAddress, kDeviceAddressUnits, u"usb-1-4");
        engineBuffer->state = StateDownloadingData;
        engineBuffer->reservedB = 0xB2;
        engineBuffer->startTime = 1234567890123LL;
        engineBuffer->reservedC = 0xC3;
        DeviceStatusRecord original;
        // A byte copy taken before the call, since the buffer is overwritten before the report is
        // delivered.
        std::memcpy(&original, engineBuffer.get(), sizeof original);

        // The -7 travels beside the record and is separate from its value field, which holds 42.
        QCOMPARE(EngineCallback(&sink, -7, engineBuffer.get()), 1);
        // The event is still queued here, so a report that merely pointed at the buffer would
        // arrive full of 0xEE.
        std::memset(engineBuffer.get(), 0xEE, sizeof *engineBuffer);
        QCoreApplication::sendPostedEvents(&sink);

        QCOMPARE(sink.records.size(), std::size_t(1));
        QCOMPARE(sink.values.front(), -7);
        // Compares every byte, so the reserved fields must come through unchanged as well.
        QVERIFY(std::memcmp(&sink.records.front(), &original, sizeof original) == 0);
    }

    // A lone surrogate from the engine once swallowed the next character in the records and
    // reached the JSON lines as "\ud800"; a whole pair is a character and stays.
    void loneSurrogatesBecomeReplacementCharacters_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("kept");
        const QString pair = QString::fromUtf16(u"\U0001F600");
        const QChar high(0xD800);
        const QChar low(0xDC00);
        const QChar replacement(0xFFFD);
        const QString a = QStringLiteral("a");
        const QString b = QStringLiteral("b");
        QTest::newRow("lone high") << a + high + b << a + replacement + b;
        QTest::newRow("lone low") << a + low + b << a + replacement + b;
        // Here the high surrogate is followed by the terminator, not by another character.
        QTest::newRow("high at the end") << a + b + high << a + b + replacement;
        QTest::newRow("pair stays") << a + pair << a + pair;
        // Both halves are present but in the wrong order, so each counts as lone and two
        // replacements result.
        QTest::newRow("reversed pair") << QString(low) + high << QString(replacement) + replacement;
    }
    void loneSurrogatesBecomeReplacementCharacters()
    {
        QFETCH(QString, sent);
        QFETCH(QString, kept);
        ReportSink sink;
        auto engineBuffer = std::make_unique<DeviceStatusRecord>();
        std::memset(engineBuffer.get(), 0, sizeof *engineBuffer);
        fill(engineBuffer->message, kDeviceMessageUnits, reinterpret_cast<const char16_t*>(sent.utf16()));
        // The same text goes into both fields, as each has to be cleaned. One unit replaces one
        // unit, so the length stays the same.
        fill(engineBuffer->usbAddress, kDeviceAddressUnits, reinterpret_cast<const char16_t*>(sent.utf16()));
        QCOMPARE(EngineCallback(&sink, 0, engineBuffer.get()), 1);
        QCoreApplication::sendPostedEvents(&sink);
        QCOMPARE(sink.records.size(), std::size_t(1));
        const DeviceStatusRecord& copy = sink.records.front();
        QCOMPARE(QString::fromUtf16(copy.message, qsizetype(fieldLength(copy.message, kDeviceMessageUnits))), kept);
        QCOMPARE(QString::fromUtf16(copy.usbAddress, qsizetype(fieldLength(copy.usbAddress, kDeviceAddressUnits))),
                 kept);
    }

    void nullRecordOrContextIsRefused()
    {
        ReportSink sink;
        DeviceStatusRecord record{};
        QCOMPARE(EngineCallback(&sink, 0, nullptr), 0);
        QCOMPARE(EngineCallback(nullptr, 0, &record), 0);
        // Delivers anything the refused calls might have queued, otherwise an empty sink would
        // prove nothing.
        QCoreApplication::sendPostedEvents(&sink);
        QVERIFY(sink.records.empty());
    }
};

// Posted events need only a core application, so the test runs without a GUI.
QTEST_GUILESS_MAIN(TestDeviceRecord)
#include "tst_devicerecord.moc"
