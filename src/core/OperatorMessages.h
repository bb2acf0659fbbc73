#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>

// The icon of a message box.
enum class MessageIcon { None, Information, Exclamation, Question, Stop };

// Every text the program tells the operator, one entry each. The operator's guide lists them all
// in its message table, and a test keeps the two alike.
enum class MessageId {
    None,
    // When the program starts.
    StationInUse,
    StationLockUnavailable,
    StationFolderNotWritable,
    EmptyDocumentFailed,
    LibraryLoadFailed,
    LibraryBroken,
    ParamsAllocatorMissing,
    LogFileFailed,
    StatisticsNotWritten,
    BadArguments,
    // When the operator chooses a package.
    NoRarSupport,
    // When the operator presses Start.
    EngineLoadFailed,
    SimulatedEngineNotAllowed,
    DeviceIdPatternInvalid,
    SerialPatternInvalid,
    SimulatedEngineRunning,
    NoInstanceParams,
    MissingExports,
    LockedPackage,
    StationLockReplaced,
    NoSevenZip,
    CannotReadFile,
    PackageNotRegularFile,
    PackageChangedWhileRead,
    CannotRemoveFolder,
    FolderNotWritable,
    NoFreeSpace,
    PackagePassword,
    PackageDamaged,
    PackageEmpty,
    SevenZipExitCode,
    SevenZipTimedOut,
    SevenZipCrashed,
    FbfNotBlf,
    BlfNotFbf,
    PackageHoldsLink,
    PackageHoldsOutsideFile,
    PackageHoldsBadName,
    TwoBlfFiles,
    NoBlfFile,
    TwoReliableData,
    CalibrationErase,
    BlfNotText,
    ImageCountNotNumber,
    RbliBeyondCount,
    ImageOutsidePackage,
    ReadBlfFailed,
    DownloadWithPackageFailed,
    ExportLookupFailed,
    SetEraseFlashStatusFailed,
    InitializeBlFailed,
    DownloadNotStarted,
    PackageNotUnpacked,
    PreparingTimedOut,
    DocumentLocked,
    WorkOrderPatternInvalid,
    WorkOrderRequired,
    WorkOrderNotMatching,
    WorkOrderTooLong,
    WorkOrderUnprintable,
    // When the operator presses Stop.
    TerminateBlFailed,
    // During a run.
    BurningFlashError,
    BurningFlashErrorUnnumbered,
    DeviceStalled,
    DeviceInterrupted,
    DevicePassed,
    DeviceFailed,
    DuplicateUnit,
    AlreadyProgrammed,
    RecordsNotWritten,
    RecordsWrittenAgain,
    RecordsDropped,
    RecordsLeftAtClose,
    // About the line database.
    LineRecordsWaiting,
    LineRecordsWaitingWhy,
    LineWaitSettings,
    LineWaitAuthentication,
    LineWaitUnreachable,
    LineWaitSchema,
    LineWaitBusy,
    LineWaitLogged,
    LineTakesRecords,
    LineNoAnswer,
    UnitRecordUnread,
    UnitRecordMissing,
    UnitSearching,
    UnitNotFound,
    UnitAttemptsFound,
    // From line control (a PLC or an MES over Modbus TCP or HTTP).
    LineCommandTaken,
    LineStartWhileBusy,
    LineStartRefused,
    LinePackageNotChosen,
    LinePackageFolderUnset,
    LinePackageName,
    LinePackageWhileBusy,
    LinePackageMissing,
    LinePackageChosen,
    LineNoSuchSlot,
    LineSerialRefused,
    LineUnauthorized,
    LineForbidden,
    LineBadRequest,
    LineNotFound,
    LineTooLarge,
    LineTooManyRequests,
    LineTooManyConnections,
    LineServerFailed,
    LineTokenUnusable,
    LineClientRefused,
    LineSettingIgnored,
    // From the menus and the output pane.
    OpenDocumentFailed,
    SaveDocumentFailed,
    SaveOutputFailed,
    ExportRecordsFailed,
    RecordsExported,
    ExportYieldReportFailed,
    YieldReportWritten,
    ForgetPortNumbersAsk,
    ForgetPortNumbersRefused,
    ForgetPortNumbersFailed,
    // From the barcode scanner's strip.
    SerialTaken,
    SlotChosen,
    SerialBoundToSlot,
    SerialNotMatching,
    SerialTooLong,
    SerialUnprintable,
    SerialsTooMany,
    SerialWaitsAlready,
    SlotLabelFirst,
    SlotLabelUnknown,
    ScanningOff,
    // About the station's slots and its policy.
    StationPolicyUntrusted,
    UnmappedPort,
    TeachPlugSlot,
    TeachWaitBootLoader,
    TeachAddressTaken,
    TeachSecondDevice,
    TeachSlotsDone,
    TeachNeedsRun,
    TeachMapLocked,
    ForgetPortNumbersLocked,
};

// Where the text reaches the operator.
enum class MessageShown {
    // A message box in the window; the run without a window prints the text instead.
    Box,
    // Only printed on standard error by the run without a window.
    StandardError,
    // In a row of the device list (status cell or progress bar).
    DeviceList,
    // In the main window's status bar (or a pane's own text), and printed by the run without a
    // window.
    StatusBar,
    // A line of the log, mirrored in the output pane and printed by the run without a window.
    Log,
};

// What the operator was doing when the message came.
enum class MessageOccasion { AtProgramStart, AtPackageChoice, AtStart, AtStop, DuringRun, FromMenu };

struct MessageEntry {
    MessageId id;
    // A stable name for the entry, as reports and tests print it.
    const char* key;
    // What the program shows on every system but a Chinese one; %1, %2... are filled in.
    const char16_t* english;
    // What it shows on a Chinese system; null when that is the English text.
    const char16_t* chinese;
    // The box's title; empty for a text that is not a box.
    const char* title;
    MessageIcon icon;
    MessageOccasion occasion;
    MessageShown shown;
};

// A filled-in message, ready to show.
struct OperatorMessage {
    MessageId id = MessageId::None;
    QString text;

    bool isEmpty() const { return text.isEmpty(); }
};

// The catalogue of the operator's messages. Core code takes its texts from here and returns them;
// the widgets show them with the title and icon of their entry.
class OperatorMessages {
public:
    static std::span<const MessageEntry> all();
    // The entry of an id; MessageId::None has an empty one.
    static const MessageEntry& entry(MessageId id);

    // The entry's text for the system's language, asked at this call, with %1, %2... replaced by
    // the arguments in one pass: an argument that itself holds "%1" stays as it is.
    static QString text(MessageId id, const QStringList& arguments = {});
    static QString text(MessageId id, const QStringList& arguments, bool chinese);
    static OperatorMessage message(MessageId id, const QStringList& arguments = {});
    // A number for the entry that does not change when entries are added or moved: the CRC-16 of
    // its key. Line control hands it to PLCs, which can only read numbers.
    static quint16 stableNumber(MessageId id);

    // Replaces %1 to %9 in one pass; a placeholder without an argument stays as it is.
    static QString fill(QStringView pattern, const QStringList& arguments);
};
