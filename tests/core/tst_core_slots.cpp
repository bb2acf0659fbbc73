// The station policy, the locked slot map and teaching slots, on the core library alone.

#include "core/AppPaths.h"
#include "core/SettingsStore.h"
#include "core/StationPolicy.h"
#include "engine/DeviceStatusRecord.h"
#include "session/DeviceNumbering.h"
#include "session/SlotTeacher.h"
#include "support/BoardSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program folder whose shared settings file and policy the test writes.
class Station {
public:
    // The folder is set through a static call, so it applies to the whole process and just one
    // Station should exist at a time. The member m_dir is built before this body runs and removed
    // after the destructor's body, so the override never outlives the folder.
    Station() { AppPaths::setApplicationFolderForTesting(m_dir.path()); }
    ~Station() { AppPaths::setApplicationFolderForTesting(QString()); }
    QString settings() const { return m_dir.filePath(QStringLiteral("Tessellwright.ini")); }
    QString policy() const { return m_dir.filePath(StationPolicy::fileName()); }
    // QVERIFY returns from the function it stands in, so a failed open marks the test as failed
    // but leaves the caller running. The file is closed when it goes out of scope, so the bytes
    // are there for the code under test once write returns.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private:
    // Deletes the folder with its contents when the Station goes, so no row sees the files of
    // another.
    QTemporaryDir m_dir;
};

// The values differ from those the policies below set, so a result shows which file it came from:
// "shared" against "policy", a.zip against policy.zip, 120 against 30.
const QByteArray kShared = "[Package_Setting]\nLocked_Sha256=shared\nAllow_Simulated_Engine=1\nPackage_File=a.zip\n"
                           "[DeviceMonitor_Settings]\nStall_Seconds=120\n[Slot_Setting]\nLocked=0\n";

using Teach = QList<QPair<int, QString>>;

} // namespace

// Qt Test calls the private slots one after another and runs a slot once for each row of the _data
// slot that shares its name. Each run builds its own Station, store or teacher, so rows do not
// depend on their order.
class TestCoreSlots : public QObject {
    Q_OBJECT
private slots:
    void policyOverridesOnlyWhatItSets_data()
    {
        // Column names and types must match the QFETCH lines of the test. An empty policy column
        // stands for no policy file; value and locked are the expected answers.
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("locked");
        const QString package = QStringLiteral("Package_Setting");
        QTest::newRow("no policy file") << QByteArray() << package << QStringLiteral("Locked_Sha256")
                                        << QStringLiteral("shared") << false;
        QTest::newRow("policy sets the pin") << QByteArray("[Package_Setting]\nLocked_Sha256=policy\n") << package
                                             << QStringLiteral("Locked_Sha256") << QStringLiteral("policy") << true;
        // Also covers Windows line ends and blanks around the key and the equals sign, none of
        // which may end up in the value.
        QTest::newRow("names compare without case")
            << QByteArray("[package_setting]\r\n locked_sha256 = policy\r\n") << package
            << QStringLiteral("Locked_Sha256") << QStringLiteral("policy") << true;
        // A key that is present without a value still counts as set, so the shared file's pin must
        // not show through.
        QTest::newRow("an empty pin in the policy unpins, locked")
            << QByteArray("[Package_Setting]\nLocked_Sha256=\n") << package << QStringLiteral("Locked_Sha256")
            << QString() << true;
        // The lock goes by key here: setting one key of the section leaves its neighbour to the
        // shared file.
        QTest::newRow("policy without the key")
            << QByteArray("[Package_Setting]\nAllow_Simulated_Engine=0\n") << package << QStringLiteral("Locked_Sha256")
            << QStringLiteral("shared") << false;
        QTest::newRow("key not governed stays the shared file's")
            << QByteArray("[Package_Setting]\nPackage_File=policy.zip\n") << package << QStringLiteral("Package_File")
            << QStringLiteral("a.zip") << false;
        // The same line under its section header would lock the pin; with no section above it, it
        // has no effect.
        QTest::newRow("key before any section is no key")
            << QByteArray("Locked_Sha256=policy\n[Other]\n") << package << QStringLiteral("Locked_Sha256")
            << QStringLiteral("shared") << false;
        // The bad line must not end the reading: the pin on the line after it still applies.
        QTest::newRow("line without = is skipped")
            << QByteArray("[Package_Setting]\ngarbage line\nLocked_Sha256=policy\n") << package
            << QStringLiteral("Locked_Sha256") << QStringLiteral("policy") << true;
        // The shared file has no such section, so the 2 can only have come from the policy.
        QTest::newRow("a whole section is governed")
            << QByteArray("[Unit_Setting]\nScan_Mode=2\n") << QStringLiteral("Unit_Setting")
            << QStringLiteral("Scan_Mode") << QStringLiteral("2") << true;
        QTest::newRow("slot map lock") << QByteArray("[Slot_Setting]\nLocked=1\n") << QStringLiteral("Slot_Setting")
                                       << QStringLiteral("Locked") << QStringLiteral("1") << true;
        // Locked in this same section is governed, but the labels are not. The shared file has no
        // label either, so the answer is empty and unlocked.
        QTest::newRow("slot labels are not the policy's")
            << QByteArray("[Slot_Setting]\n1_Label=P1\n") << QStringLiteral("Slot_Setting") << QStringLiteral("1_Label")
            << QString() << false;
    }

    void policyOverridesOnlyWhatItSets()
    {
        QFETCH(QByteArray, policy);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, locked);
        Station station;
        Station::write(station.settings(), kShared);
        // Writing an empty file would test something else: the first row needs the policy file to
        // be absent.
        if (!policy.isEmpty())
            Station::write(station.policy(), policy);
        QCOMPARE(StationPolicy::readText(station.settings(), section, key), value);
        // isLocked and problem are given no path; they find the policy through the folder that
        // Station has set, so the Station must exist before these calls.
        QCOMPARE(StationPolicy::isLocked(section, key), locked);
        QCOMPARE(StationPolicy::problem(), QString());
        // The program's store of the shared file reads through the policy, and leaves the file alone.
        ProfileSettingsStore store([&] { return station.settings(); });
        QCOMPARE(store.readText(section, key, 1024), value);
        // Read back byte for byte after the lookups, so a policy value written into the shared
        // file would show up here.
        QFile shared(station.settings());
        QVERIFY(shared.open(QIODevice::ReadOnly));
        QCOMPARE(shared.readAll(), kShared);
    }

    void policyNumbersFollowTheSettingsRules_data()
    {
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<int>("stallSeconds");
        QTest::newRow("absent: the shared file's") << QByteArray() << 120;
        QTest::newRow("set") << QByteArray("[DeviceMonitor_Settings]\nStall_Seconds=30\n") << 30;
        // A key set to nothing gives the caller's default, 99, and not the shared file's 120.
        QTest::newRow("empty: the default, still locked")
            << QByteArray("[DeviceMonitor_Settings]\nStall_Seconds=\n") << 99;
        // Text that is no number gives 0 rather than the default, so the empty and the malformed
        // value are told apart.
        QTest::newRow("not a number reads 0, as the settings file would")
            << QByteArray("[DeviceMonitor_Settings]\nStall_Seconds=abc\n") << 0;
    }

    void policyNumbersFollowTheSettingsRules()
    {
        QFETCH(QByteArray, policy);
        QFETCH(int, stallSeconds);
        Station station;
        Station::write(station.settings(), kShared);
        if (!policy.isEmpty())
            Station::write(station.policy(), policy);
        // The default of 99 occurs in neither file, so a result of 99 can only be the fallback.
        QCOMPARE(StationPolicy::readNumber(station.settings(), QStringLiteral("DeviceMonitor_Settings"),
                                           QStringLiteral("Stall_Seconds"), 99),
                 stallSeconds);
    }

    void policyThatCannotBeTrustedIsAProblem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("absent") << QStringLiteral("absent") << QString();
        // The link itself exists in the folder, yet it must count as no policy and not as one that
        // cannot be read.
        QTest::newRow("link to no file is absent") << QStringLiteral("dangling") << QString();
        QTest::newRow("not text") << QStringLiteral("binary") << QStringLiteral("it is not text");
        QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("it is not a plain file");
        QTest::newRow("unreadable") << QStringLiteral("unreadable") << QStringLiteral("it cannot be read");
    }

    void policyThatCannotBeTrustedIsAProblem()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        // Permission bits do not stop root from reading, so the row would find no problem and fail
        // for a reason that has nothing to do with the policy.
        if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
            QSKIP("root reads any file");
        Station station;
        Station::write(station.settings(), kShared);
        // "absent" matches no branch and leaves the folder without a policy. The link's target is
        // never created. The binary case appends its zero byte as a single character, because
        // inside a literal it would end the string early.
        if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(station.policy() + QStringLiteral(".gone"), station.policy()));
        else if (kind == QLatin1String("binary"))
            Station::write(station.policy(),
                           QByteArray("[Package_Setting]\nLocked_Sha256=") + char(0xff) + '\0' + "x\n");
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(station.policy()));
        else if (kind == QLatin1String("unreadable")) {
            Station::write(station.policy(), "[Package_Setting]\nLocked_Sha256=policy\n");
            // The content has to be written before the read permission goes. Deleting the file
            // later depends on the folder's permissions, so the cleanup still works.
            QVERIFY(QFile::setPermissions(station.policy(), QFile::WriteOwner));
        }
        QCOMPARE(StationPolicy::problem(), problem);
    }

    void lockedMapNumbersOnlyItsPorts()
    {
        // Slot 1 has boot ROM 1-1 and boot loader 2-1; slot 2 has 1-2 and 2-2.
        MemorySettings::Values values{
            {{kBootRom, kCount}, QStringLiteral("2")},          {{kBootRom, portKey(1)}, QStringLiteral("1-1")},
            {{kBootRom, portKey(2)}, QStringLiteral("1-2")},    {{kBootLoader, kCount}, QStringLiteral("2")},
            {{kBootLoader, portKey(1)}, QStringLiteral("2-1")}, {{kBootLoader, portKey(2)}, QStringLiteral("2-2")}};
        // The store works on the map behind the pointer, so values must outlive it, and the checks
        // at the end can look at what was written.
        MemorySettings store(&values);
        DeviceNumbering numbering;
        // Addresses are added in list order, stage by stage, so the position in a list becomes the
        // slot number. The map is loaded before it is locked.
        for (const int stage : {int(StageBootRom), int(StageBootLoader)}) {
            for (const QString& address : DeviceNumbering::readPortList(store, stage))
                numbering.addFromPortList(stage, address);
        }
        numbering.setLocked(true);
        // A boot loader of slot 2 before slot 1's: each finds its own slot.
        QCOMPARE(numbering.connect(StageBootLoader, QStringLiteral("2-2")).deviceNumber, 2);
        QCOMPARE(numbering.connect(StageBootLoader, QStringLiteral("2-1")).deviceNumber, 1);
        // An address outside the map still gets a number, but one above the two slots, and it is
        // marked as unmapped.
        const DeviceNumbering::Assignment stranger = numbering.connect(StageBootRom, QStringLiteral("9-9"));
        QVERIFY(stranger.isNew);
        QVERIFY(stranger.deviceNumber > 2);
        QVERIFY(numbering.isUnmapped(stranger.deviceNumber));
        // The number sticks to the address: looking it up gives the same one, and a second
        // connection is no longer new.
        QCOMPARE(numbering.find(StageBootRom, u"9-9"), stranger.deviceNumber);
        QCOMPARE(numbering.connect(StageBootRom, QStringLiteral("9-9")).isNew, false);
        // An unlisted boot loader must not be paired with the unlisted boot ROM seen just before;
        // it gets a number of its own.
        const int strangerLoader = numbering.connect(StageBootLoader, QStringLiteral("8-8")).deviceNumber;
        QVERIFY(numbering.isUnmapped(strangerLoader));
        QVERIFY(strangerLoader != stranger.deviceNumber);
        // The map stays the taught one.
        numbering.writePortList(store, StageBootRom);
        // Two strangers hold numbers by now, yet the written count stays 2 and neither list takes
        // in 9-9.
        QCOMPARE(values.value({kBootRom, kCount}), QStringLiteral("2"));
        QVERIFY(!values.values().contains(QStringLiteral("9-9")));
    }

    void teachingSlots_data()
    {
        QTest::addColumn<int>("slotCount");
        // Connection reports (stage, address), with "redo" and "skip" as the engineer's presses.
        QTest::addColumn<Teach>("steps");
        // One expected address per slot, starting with slot 1; an empty string means the slot
        // holds none.
        QTest::addColumn<QStringList>("bootRom");
        QTest::addColumn<QStringList>("bootLoader");
        QTest::addColumn<QString>("lastMessage");
        QTest::newRow("four slots one by one")
            << 4 << Teach{{1, "r1"}, {2, "l1"}, {1, "r2"}, {2, "l2"}, {1, "r3"}, {2, "l3"}, {1, "r4"}, {2, "l4"}}
            << QStringList{"r1", "r2", "r3", "r4"} << QStringList{"l1", "l2", "l3", "l4"}
            << QStringLiteral("4 slots taught and written as the port lists.");
        // An address reported again for the slot under way is neither a second device nor a
        // duplicate, and a report after the last slot leaves the closing message as it is.
        QTest::newRow("repeated reports change nothing")
            << 1 << Teach{{1, "r1"}, {1, "r1"}, {2, "l1"}, {2, "l1"}} << QStringList{"r1"} << QStringList{"l1"}
            << QStringLiteral("1 slots taught and written as the port lists.");
        // lx arrives while slot 1 has no boot ROM address yet, so it is ignored and l1 is taken
        // later.
        QTest::newRow("a boot loader with no device leaving the boot ROM is no slot's")
            << 1 << Teach{{2, "lx"}, {1, "r1"}, {2, "l1"}} << QStringList{"r1"} << QStringList{"l1"}
            << QStringLiteral("1 slots taught and written as the port lists.");
        // r9 shows up while slot 2 waits for its boot loader. Which device sits in the slot is
        // then unclear, so r2 is dropped as well; slot 1 keeps its pair.
        QTest::newRow("second device plugged early is refused, slot taught again")
            << 2 << Teach{{1, "r1"}, {2, "l1"}, {1, "r2"}, {1, "r9"}} << QStringList{"r1", ""} << QStringList{"l1", ""}
            << QStringLiteral("Refused: a second device appeared at r9 before slot 2 was taught. Unplug both, then "
                              "plug one device into slot 2 again.");
        // r2 is accepted the second time because the refusal removed it from slot 2.
        QTest::newRow("after a second device, the slot is taught afresh")
            << 2 << Teach{{1, "r1"}, {2, "l1"}, {1, "r2"}, {1, "r9"}, {1, "r2"}, {2, "l2"}} << QStringList{"r1", "r2"}
            << QStringList{"l1", "l2"} << QStringLiteral("2 slots taught and written as the port lists.");
        QTest::newRow("duplicate boot-ROM address refused")
            << 2 << Teach{{1, "r1"}, {2, "l1"}, {1, "r1"}} << QStringList{"r1", ""} << QStringList{"l1", ""}
            << QStringLiteral("Refused: r1 is slot 1's address already. Plug the device for slot 2 into another port.");
        // Only the boot loader is refused: slot 2 keeps r2 and still lacks its second address.
        QTest::newRow("duplicate boot-loader address refused")
            << 2 << Teach{{1, "r1"}, {2, "l1"}, {1, "r2"}, {2, "l1"}} << QStringList{"r1", "r2"}
            << QStringList{"l1", ""}
            << QStringLiteral("Refused: l1 is slot 1's address already. Plug the device for "
                              "slot 2 into another port.");
        QTest::newRow("redo the slot under way")
            << 2 << Teach{{1, "r1"}, {0, "redo"}, {1, "r1b"}, {2, "l1"}} << QStringList{"r1b", ""}
            << QStringList{"l1", ""} << QStringLiteral("Plug one device into slot 2");
        // Slot 2 has not begun, so redo steps back and clears both addresses of slot 1. In the row
        // before, slot 1 was half taught and redo cleared that one.
        QTest::newRow("redo the slot just taught")
            << 2 << Teach{{1, "r1"}, {2, "l1"}, {0, "redo"}, {1, "r1b"}, {2, "l1b"}} << QStringList{"r1b", ""}
            << QStringList{"l1b", ""} << QStringLiteral("Plug one device into slot 2");
        // The closing message counts taught slots, so three slots with one skipped give 2.
        QTest::newRow("skip leaves a slot empty")
            << 3 << Teach{{0, "skip"}, {1, "r2"}, {2, "l2"}, {1, "r3"}, {2, "l3"}} << QStringList{"", "r2", "r3"}
            << QStringList{"", "l2", "l3"} << QStringLiteral("2 slots taught and written as the port lists.");
        QTest::newRow("waiting for the boot loader")
            << 1 << Teach{{1, "r1"}} << QStringList{"r1"} << QStringList{""}
            << QStringLiteral("Slot 1: boot ROM at r1; waiting for its boot loader.");
    }

    void teachingSlots()
    {
        QFETCH(int, slotCount);
        QFETCH(Teach, steps);
        QFETCH(QStringList, bootRom);
        QFETCH(QStringList, bootLoader);
        QFETCH(QString, lastMessage);
        SlotTeacher teacher(slotCount);
        QCOMPARE(teacher.message(), QStringLiteral("Plug one device into slot 1"));
        // The presses are caught by their text first, so their stage of 0 never reaches
        // onConnection.
        for (const auto& [stage, address] : steps) {
            if (address == QLatin1String("redo"))
                teacher.redo();
            else if (address == QLatin1String("skip"))
                teacher.skip();
            else
                teacher.onConnection(stage, address);
        }
        QStringList shownRom, shownLoader;
        for (int slot = 1; slot <= slotCount; ++slot) {
            shownRom.append(teacher.slot(slot).bootRom);
            shownLoader.append(teacher.slot(slot).bootLoader);
        }
        QCOMPARE(shownRom, bootRom);
        QCOMPARE(shownLoader, bootLoader);
        // Just the message after the last step is compared; those in between are not checked.
        QCOMPARE(teacher.message(), lastMessage);
    }

    void taughtSlotsAreReadBackAsTheirNumbers()
    {
        SlotTeacher teacher(4);
        // Skipping slot 1 leaves a gap, so a writer or reader that closes up empty entries would
        // give r2 the number 1 and fail below.
        teacher.skip();
        for (const char* n : {"2", "3"}) {
            teacher.onConnection(StageBootRom, QStringLiteral("r") + QLatin1String(n));
            teacher.onConnection(StageBootLoader, QStringLiteral("l") + QLatin1String(n));
        }
        // Slot 4 half taught: not written.
        teacher.onConnection(StageBootRom, QStringLiteral("r4"));
        // An entry from an earlier, longer list, which must not turn up when the new lists are
        // read.
        MemorySettings::Values values{{{kBootRom, portKey(7)}, QStringLiteral("old")}};
        MemorySettings store(&values);
        teacher.writePortLists(store);
        // The list ends at slot 3: the gap stays as an empty first entry, while r4, which never
        // got its boot loader, is left out.
        QCOMPARE(DeviceNumbering::readPortList(store, StageBootRom), (QStringList{"", "r2", "r3"}));
        QCOMPARE(DeviceNumbering::readPortList(store, StageBootLoader), (QStringList{"", "l2", "l3"}));
        DeviceNumbering numbering;
        // The empty first entry is passed on too, and it has to use up number 1 for r3 to come out
        // as 3.
        for (const int stage : {int(StageBootRom), int(StageBootLoader)}) {
            for (const QString& address : DeviceNumbering::readPortList(store, stage))
                numbering.addFromPortList(stage, address);
        }
        QCOMPARE(numbering.find(StageBootRom, u"r3"), 3);
        QCOMPARE(numbering.find(StageBootLoader, u"l2"), 2);
    }
};

// Supplies main for this test. The class with Q_OBJECT is declared in this source file, so the
// generated moc file has to be included below it.
QTEST_MAIN(TestCoreSlots)
#include "tst_core_slots.moc"
