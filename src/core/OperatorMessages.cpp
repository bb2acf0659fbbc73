/*
 * Turns a message id and its arguments into the text an operator reads, in Chinese or English,
 * from one table built at compile time. Each row also carries a key, a box title, an icon, an
 * occasion and a place to show it; these are plain data here, and showing the message is left to
 * whoever asks for it. A request runs from message() or text() through entry(), which finds the
 * row by position, to the choice of language and then fill(), which puts the arguments into the
 * pattern. Lookup by position works because two static assertions tie the table's order to the
 * enum. The table is constant and the functions keep no state between calls, so they can be called
 * in any order.
 */
#include "core/OperatorMessages.h"

#include <QByteArray>

#include "core/SystemLanguage.h"

#include <array>

namespace {

// The application's own box and the windows' own boxes.
constexpr char kAppTitle[] = "Tessellwright 1.7.1.0";
// Title of the Stop boxes about what a package's BLF file holds, such as TwoBlfFiles or
// ImageCountNotNumber. Other refusals at Start, NoBlfFile among them, carry kAppTitle, so the
// title alone does not tell the kind of fault; the id does.
constexpr char kErrorTitle[] = "Error";
// Used by the LogFileFailed row alone. That row's text has no placeholder and ends in a space, so
// an argument passed with it would be dropped by fill() and not appended.
constexpr char kErrorMessageTitle[] = "Error Message";
// For rows shown in the status bar, the device list, the log or on standard error, where there is
// no box to carry a title. Those rows pair it with the icon None. A row moved to Box needs a real
// title and icon along with the new place, as the rows already shown in a box have.
constexpr char kNoTitle[] = "";

// Shown in Chinese on every system.
constexpr char16_t kCalibrationErase[] = u"该软件包会擦除校准参数，请重新选择！！！";
// The DevicePassed row holds this in both its English and its Chinese column, so text() returns it
// whichever language is asked for. The English column is the one that matters on a system that is
// not Chinese: a translation put there would show at once. The space between the two characters is
// part of the text, and code comparing against it has to include it.
constexpr char16_t kPassed[] = u"成 功";
// Placed in both columns of the DeviceFailed row, in the same way as kPassed, and spaced like it.
constexpr char16_t kFailed[] = u"失 败";

using enum MessageIcon;
using enum MessageOccasion;
using enum MessageShown;

// clang-format off
constexpr std::array kEntries = {
    MessageEntry{MessageId::None, "none", u"", nullptr, kNoTitle, None, DuringRun, DeviceList},

    MessageEntry{MessageId::StationInUse, "stationInUse",
        u"Tessellwright is already running on this station.\nIt was started by %1 at %2.\n"
        u"Use that copy, or ask %1 to close it, then start Tessellwright again.",
        nullptr, kAppTitle, Exclamation, AtProgramStart, Box},
    MessageEntry{MessageId::StationLockUnavailable, "stationLockUnavailable",
        u"cannot take the station lock: %1", nullptr, kAppTitle, Stop, AtProgramStart, Box},
    MessageEntry{MessageId::StationFolderNotWritable, "stationFolderNotWritable",
        u"The station folder %1 cannot be written by %2.\n"
        u"Ask the engineer for membership of %3, log in again, then start Tessellwright.",
        nullptr, kAppTitle, Stop, AtProgramStart, Box},
    MessageEntry{MessageId::EmptyDocumentFailed, "emptyDocumentFailed",
        u"Failed to create empty document.", nullptr, kAppTitle, Exclamation, AtProgramStart, Box},
    MessageEntry{MessageId::LibraryLoadFailed, "libraryLoadFailed",
        u"LoadLibrary for %1 failed", nullptr, kAppTitle, Exclamation, AtProgramStart, Box},
    MessageEntry{MessageId::LibraryBroken, "libraryBroken",
        u"The device maker's library %1 is installed but cannot be loaded:\n%2\n"
        u"No device can be written until it is mended; the simulated engine is not used in its place.",
        nullptr, kAppTitle, Stop, AtProgramStart, Box},
    MessageEntry{MessageId::ParamsAllocatorMissing, "paramsAllocatorMissing",
        u"LoadLibrary function failed for %1", nullptr, kAppTitle, Exclamation, AtProgramStart, Box},
    MessageEntry{MessageId::LogFileFailed, "logFileFailed",
        u"Failed to create log file ", nullptr, kErrorMessageTitle, Stop, AtProgramStart, Box},
    MessageEntry{MessageId::StatisticsNotWritten, "statisticsNotWritten",
        u"The statistics file %1 cannot be written (%2): this session adds no line to it.",
        u"统计文件 %1 无法写入（%2）：本次运行不会在其中添加统计行。", kNoTitle, None, AtProgramStart, StatusBar},
    // The run without a window: its command line was not understood.
    MessageEntry{MessageId::BadArguments, "badArguments",
        u"%1\nTry --help.", nullptr, kNoTitle, None, AtProgramStart, StandardError},

    MessageEntry{MessageId::NoRarSupport, "noRarSupport",
        u"This station's 7-Zip cannot read RAR packages.\n"
        u"Repack the package as zip, 7z or tar, or ask the engineer to install a 7-Zip "
        u"with the RAR codec (Debian's non-free \"7zip-rar\" package).",
        nullptr, kAppTitle, Exclamation, AtPackageChoice, Box},

    // The engine library's name is followed by a space here, unlike the parameter library's.
    MessageEntry{MessageId::EngineLoadFailed, "engineLoadFailed",
        u"LoadLibrary for %1 failed ", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::SimulatedEngineNotAllowed, "simulatedEngineNotAllowed",
        u"This station does not allow the simulated engine (Allow_Simulated_Engine=0), the download cannot start.\n"
        u"Please install the device maker's libraries %1 and %2!",
        nullptr, kAppTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::DeviceIdPatternInvalid, "deviceIdPatternInvalid",
        u"The device ID pattern %1 ([Unit_Setting] Device_Id_Pattern) is not a valid regular expression: %2. "
        u"The download cannot start.\nPlease correct the pattern in the settings file!",
        nullptr, kAppTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::SerialPatternInvalid, "serialPatternInvalid",
        u"The serial pattern %1 ([Unit_Setting] Serial_Pattern) is not a valid regular expression: %2. "
        u"The download cannot start.\nPlease correct the pattern in the settings file!",
        nullptr, kAppTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::SimulatedEngineRunning, "simulatedEngineRunning",
        u"SIMULATED ENGINE — no device is written", u"模拟引擎 — 不会烧写任何设备", kNoTitle, None, AtStart,
        StandardError},
    MessageEntry{MessageId::NoInstanceParams, "noInstanceParams",
        u"There are no instance parameters, the download cannot start.\nPlease check %1!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::MissingExports, "missingExports",
        u"%1 does not export %2, the download cannot start.\nPlease check %1!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::LockedPackage, "lockedPackage",
        u"This station may only run the locked package, the download cannot start.\n"
        u"Locked package SHA-256: %1\nChosen package SHA-256: %2\nPlease check!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::StationLockReplaced, "stationLockReplaced",
        u"The station lock %1 was removed or replaced while Tessellwright ran, the download cannot start.\n"
        u"Close Tessellwright and start it again!",
        nullptr, kAppTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::NoSevenZip, "noSevenZip",
        u"there is no 7z.exe , please check", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::CannotReadFile, "cannotReadFile",
        u"Cannot open the file %1 for reading.\nPlease check!", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackageNotRegularFile, "packageNotRegularFile",
        u"The package %1 is not a regular file (a folder, a pipe or a device).\nPlease choose a package file!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackageChangedWhileRead, "packageChangedWhileRead",
        u"The package %1 changed while it was being read: nothing was started.\nPlease start again once the "
        u"package is complete!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::CannotRemoveFolder, "cannotRemoveFolder",
        u"Cannot remove the folder %1.\nPlease check!", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::FolderNotWritable, "folderNotWritable",
        u"The package cannot be unpacked: the folder %1 cannot be written.\n"
        u"Please check that the operator may write in this folder!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::NoFreeSpace, "noFreeSpace",
        u"The package cannot be unpacked: there is not enough free space in %1.\n"
        u"Please free some space and start again!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackagePassword, "packagePassword",
        u"The package is protected by a password: %1\nPlease choose a package without a password!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackageDamaged, "packageDamaged",
        u"The package is damaged or is not an archive: %1\nPlease copy it again or choose another package!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackageEmpty, "packageEmpty",
        u"The package is empty: %1\nPlease check!", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::SevenZipExitCode, "sevenZipExitCode",
        u"7z.exe could not unpack the package (exit code %1).\nPlease check!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::SevenZipTimedOut, "sevenZipTimedOut",
        u"7z.exe did not finish unpacking the package within %1 seconds and was stopped.\nPlease check!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::SevenZipCrashed, "sevenZipCrashed",
        u"7z.exe stopped abnormally while unpacking the package.\nPlease check!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::FbfNotBlf, "fbfNotBlf",
        u"The package looks like an FBF package, not a BLF package: %1\nPlease choose the FBF package type!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::BlfNotFbf, "blfNotFbf",
        u"The package looks like a BLF package, not an FBF package: %1\nPlease choose the BLF package type!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackageHoldsLink, "packageHoldsLink",
        u"The package holds a link or special file: %1\nPlease check!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackageHoldsOutsideFile, "packageHoldsOutsideFile",
        u"The package holds a file outside its folder: %1\nPlease check!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::PackageHoldsBadName, "packageHoldsBadName",
        u"The package holds a file name that is not valid UTF-8: %1\nPlease check!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::TwoBlfFiles, "twoBlfFiles",
        u"Exist two blf files.\nPlease check!", nullptr, kErrorTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::NoBlfFile, "noBlfFile",
        u"No blf file is found, this zip file maybe a invalid zip or you downloadmode is not right , "
        u"please check it",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::TwoReliableData, "twoReliableData",
        u"There are two ReliableData.bin file in BLF file.\nPlease check!",
        nullptr, kErrorTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::CalibrationErase, "calibrationErase",
        kCalibrationErase, kCalibrationErase, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::BlfNotText, "blfNotText",
        u"The BLF file %1 cannot be read as text.\n"
        u"Save it as UTF-8, or as UTF-16 with a byte-order mark, and check it!",
        nullptr, kErrorTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::ImageCountNotNumber, "imageCountNotNumber",
        u"Number_of_Images in the BLF file is not a whole number.\nPlease check!",
        nullptr, kErrorTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::RbliBeyondCount, "rbliBeyondCount",
        u"The BLF file lists the RBLI image as image %1, beyond its Number_of_Images.\nPlease check!",
        nullptr, kErrorTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::ImageOutsidePackage, "imageOutsidePackage",
        u"Image %1 (%2) of the BLF file lies outside the package: %3\nPlease check!",
        nullptr, kErrorTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::ReadBlfFailed, "readBlfFailed",
        u"ReadBLF failed", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::DownloadWithPackageFailed, "downloadWithPackageFailed",
        u"DownloadWithPackage failed", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::ExportLookupFailed, "exportLookupFailed",
        u"GetProcAddress for %1 failed", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::SetEraseFlashStatusFailed, "setEraseFlashStatusFailed",
        u"SetEraseFlashStatus failed", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::InitializeBlFailed, "initializeBlFailed",
        u"InitializeBL failed", nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::DownloadNotStarted, "downloadNotStarted",
        u"The download did not start.", nullptr, kNoTitle, None, AtStart, StandardError},
    MessageEntry{MessageId::PackageNotUnpacked, "packageNotUnpacked",
        u"The package could not be unpacked: %1", nullptr, kNoTitle, None, AtStart, StandardError},
    MessageEntry{MessageId::PreparingTimedOut, "preparingTimedOut",
        u"The time-out came while the package was being prepared: nothing was started.",
        nullptr, kNoTitle, None, AtStart, StandardError},
    MessageEntry{MessageId::DocumentLocked, "documentLocked",
        u"A download is running, the document cannot be changed.\nPlease stop the download first!",
        nullptr, kAppTitle, Exclamation, FromMenu, Box},
    // The work order: refused by Start, and said in the work order dialog while the operator types.
    MessageEntry{MessageId::WorkOrderPatternInvalid, "workOrderPatternInvalid",
        u"The work order pattern %1 ([Unit_Setting] Work_Order_Pattern) is not a valid regular expression: %2. "
        u"The download cannot start.\nPlease correct the pattern in the settings file!",
        nullptr, kAppTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::WorkOrderRequired, "workOrderRequired",
        u"This station needs a work order ([Unit_Setting] Require_Work_Order=1), the download cannot start.\n"
        u"Please enter the work order!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::WorkOrderNotMatching, "workOrderNotMatching",
        u"The work order %1 does not match this station's work order pattern %2 "
        u"([Unit_Setting] Work_Order_Pattern).\nPlease check the work order!",
        nullptr, kAppTitle, Exclamation, AtStart, Box},
    MessageEntry{MessageId::WorkOrderTooLong, "workOrderTooLong",
        u"The %1 has %2 characters; at most %3 are allowed.",
        nullptr, kNoTitle, None, AtStart, StatusBar},
    MessageEntry{MessageId::WorkOrderUnprintable, "workOrderUnprintable",
        u"The %1 holds a control character (a tab or a line break); only printable characters are allowed.",
        nullptr, kNoTitle, None, AtStart, StatusBar},

    MessageEntry{MessageId::TerminateBlFailed, "terminateBlFailed",
        u"TerminateBL failed", nullptr, kAppTitle, Exclamation, AtStop, Box},

    MessageEntry{MessageId::BurningFlashError, "burningFlashError",
        u"Device %1:%2 burning flash error: %3 Error Code is:0x%4",
        nullptr, kAppTitle, Information, DuringRun, Box},
    // A device that reports before its port has a number.
    MessageEntry{MessageId::BurningFlashErrorUnnumbered, "burningFlashErrorUnnumbered",
        u"Device :%1 burning flash error: %2 Error Code is:0x%3",
        nullptr, kAppTitle, Information, DuringRun, Box},
    MessageEntry{MessageId::DeviceStalled, "deviceStalled",
        u"stalled: no report for %1 s", u"停滞：%1 秒无报告", kNoTitle, None, DuringRun, DeviceList},
    MessageEntry{MessageId::DeviceInterrupted, "deviceInterrupted",
        u"interrupted", u"已中断", kNoTitle, None, DuringRun, DeviceList},
    MessageEntry{MessageId::DevicePassed, "devicePassed", kPassed, kPassed, kNoTitle, None, DuringRun, DeviceList},
    MessageEntry{MessageId::DeviceFailed, "deviceFailed", kFailed, kFailed, kNoTitle, None, DuringRun, DeviceList},
    MessageEntry{MessageId::DuplicateUnit, "duplicateUnit",
        u"duplicate unit %1", u"重复的单元 %1", kNoTitle, None, DuringRun, DeviceList},
    MessageEntry{MessageId::AlreadyProgrammed, "alreadyProgrammed",
        u"already programmed at %1, %2", u"已在 %1 烧写过，%2", kNoTitle, None, DuringRun, DeviceList},
    MessageEntry{MessageId::RecordsNotWritten, "recordsNotWritten",
        u"Records are not being written: %1 — %2 units waiting",
        u"记录未写入：%1 — %2 个单元等待中", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::RecordsWrittenAgain, "recordsWrittenAgain",
        u"Records are being written again.", u"记录已恢复写入。", kNoTitle, None, DuringRun, Log},
    MessageEntry{MessageId::RecordsDropped, "recordsDropped",
        u"Records not kept: %1 units, while too many waited for the records file",
        u"记录未保存：%1 个单元（等待写入记录文件的单元过多）", kNoTitle, None, DuringRun, Log},
    MessageEntry{MessageId::RecordsLeftAtClose, "recordsLeftAtClose",
        u"Records not written at close: %1 units (%2)",
        u"关闭时未写入的记录：%1 个单元（%2）", kNoTitle, None, DuringRun, Log},

    MessageEntry{MessageId::LineRecordsWaiting, "lineRecordsWaiting",
        u"Records waiting for the line database: %1 since %2",
        nullptr, kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineRecordsWaitingWhy, "lineRecordsWaitingWhy",
        u"Records waiting for the line database: %1 since %2 (%3)",
        nullptr, kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineWaitSettings, "lineWaitSettings",
        u"Database_Url is not a postgresql:// address without a password",
        nullptr, kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineWaitAuthentication, "lineWaitAuthentication",
        u"the line database refused the station's login",
        nullptr, kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineWaitUnreachable, "lineWaitUnreachable",
        u"the line database cannot be reached",
        nullptr, kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineWaitSchema, "lineWaitSchema",
        u"the line database holds tables this program cannot use",
        nullptr, kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineWaitBusy, "lineWaitBusy",
        u"the line database is locked or does not answer in time",
        nullptr, kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineWaitLogged, "lineWaitLogged",
        u"Records wait for the line database: %1 (%2)",
        nullptr, kNoTitle, None, DuringRun, Log},
    MessageEntry{MessageId::LineTakesRecords, "lineTakesRecords",
        u"The line database takes the records again.",
        nullptr, kNoTitle, None, DuringRun, Log},
    MessageEntry{MessageId::LineNoAnswer, "lineNoAnswer",
        u"The line database did not answer within %1 s.",
        nullptr, kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::UnitRecordUnread, "unitRecordUnread",
        u"The unit's record could not be read: %1",
        nullptr, kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::UnitRecordMissing, "unitRecordMissing",
        u"The unit's record is no longer there.",
        nullptr, kNoTitle, None, FromMenu, StatusBar},
    // File > Find Unit...
    MessageEntry{MessageId::UnitSearching, "unitSearching",
        u"Looking for %1...", u"正在查找 %1...", kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::UnitNotFound, "unitNotFound",
        u"Not found: no download of the unit %1 is recorded.",
        u"未找到：没有单元 %1 的下载记录。", kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::UnitAttemptsFound, "unitAttemptsFound",
        u"%1: %2 attempts.", u"%1：%2 次尝试。", kNoTitle, None, FromMenu, StatusBar},

    MessageEntry{MessageId::LineCommandTaken, "lineCommandTaken",
        u"Line control: %1 from %2", u"产线控制：%2 发来 %1", kNoTitle, None, DuringRun, Log},
    MessageEntry{MessageId::LineStartWhileBusy, "lineStartWhileBusy",
        u"A run is going or starting: Stop it first.", u"下载正在进行或正在启动：请先停止。", kNoTitle, None,
        AtStart, StatusBar},
    MessageEntry{MessageId::LineStartRefused, "lineStartRefused",
        u"Start from %1 refused: %2", u"%1 的启动被拒绝：%2", kNoTitle, None, AtStart, StatusBar},
    MessageEntry{MessageId::LinePackageNotChosen, "linePackageNotChosen",
        u"No package is chosen: choose one first.", u"尚未选择下载包：请先选择一个。", kNoTitle, None, AtStart,
        StatusBar},
    MessageEntry{MessageId::LinePackageFolderUnset, "linePackageFolderUnset",
        u"No package folder is set ([Line_Control] Package_Folder): the line cannot choose a package.",
        u"未设置下载包文件夹（[Line_Control] Package_Folder）：产线不能选择下载包。", kNoTitle, None,
        AtPackageChoice, StatusBar},
    MessageEntry{MessageId::LinePackageName, "linePackageName",
        u"A package is named by its file name alone, a zip, rar, 7z or tar archive: %1",
        u"下载包只能用文件名指定，且须为 zip、rar、7z 或 tar 压缩包：%1", kNoTitle, None, AtPackageChoice,
        StatusBar},
    MessageEntry{MessageId::LinePackageWhileBusy, "linePackageWhileBusy",
        u"The package cannot change while a run is going or starting.", u"下载进行或启动期间不能更换下载包。",
        kNoTitle, None, AtPackageChoice, StatusBar},
    MessageEntry{MessageId::LinePackageMissing, "linePackageMissing",
        u"There is no package file %1 in the package folder (a link or a special file is not taken).",
        u"下载包文件夹中没有下载包文件 %1（链接和特殊文件不被接受）。", kNoTitle, None, AtPackageChoice,
        StatusBar},
    MessageEntry{MessageId::LinePackageChosen, "linePackageChosen",
        u"Line control chose the package %1", u"产线控制选择了下载包 %1", kNoTitle, None, AtPackageChoice, Log},
    MessageEntry{MessageId::LineNoSuchSlot, "lineNoSuchSlot",
        u"There is no slot %1: slots are 1 to 256.", u"没有槽位 %1：槽位为 1 到 256。", kNoTitle, None, DuringRun,
        StatusBar},
    MessageEntry{MessageId::LineSerialRefused, "lineSerialRefused",
        u"Serial refused: %1", u"序列号被拒绝：%1", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineUnauthorized, "lineUnauthorized",
        u"The request carries no bearer token.", u"请求没有携带令牌。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineForbidden, "lineForbidden",
        u"The bearer token is not this station's.", u"令牌不属于本工位。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineBadRequest, "lineBadRequest",
        u"The request is not valid: %1", u"请求无效：%1", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineNotFound, "lineNotFound",
        u"Line control has no %1", u"产线控制没有 %1", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineTooLarge, "lineTooLarge",
        u"The request is larger than 64 KiB.", u"请求大于 64 KiB。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineTooManyRequests, "lineTooManyRequests",
        u"Too many requests: try again in a moment.", u"请求过多：请稍后再试。", kNoTitle, None, DuringRun,
        StatusBar},
    MessageEntry{MessageId::LineTooManyConnections, "lineTooManyConnections",
        u"Too many connections to line control.", u"产线控制的连接过多。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::LineServerFailed, "lineServerFailed",
        u"Line control: the %1 server cannot listen on %2: %3", u"产线控制：%1 服务无法在 %2 上监听：%3", kNoTitle,
        None, AtProgramStart, Log},
    MessageEntry{MessageId::LineTokenUnusable, "lineTokenUnusable",
        u"Line control: HTTP stays off: the token file %1 %2", u"产线控制：HTTP 不启用：令牌文件 %1 %2", kNoTitle,
        None, AtProgramStart, Log},
    MessageEntry{MessageId::LineClientRefused, "lineClientRefused",
        u"Line control: a Modbus client at %1 is not allowed and was turned away.",
        u"产线控制：%1 的 Modbus 客户端未获允许，已被拒绝。", kNoTitle, None, DuringRun, Log},
    MessageEntry{MessageId::LineSettingIgnored, "lineSettingIgnored",
        u"Line control: %1", u"产线控制：%1", kNoTitle, None, AtProgramStart, Log},

    MessageEntry{MessageId::OpenDocumentFailed, "openDocumentFailed",
        u"Failed to open document.", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::SaveDocumentFailed, "saveDocumentFailed",
        u"Failed to save document.", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::SaveOutputFailed, "saveOutputFailed",
        u"Error opening file.", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::ExportRecordsFailed, "exportRecordsFailed",
        u"Export Records failed: %1", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::RecordsExported, "recordsExported",
        u"Exported %1 records to %2", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::ExportYieldReportFailed, "exportYieldReportFailed",
        u"Export Yield Report failed: %1", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::YieldReportWritten, "yieldReportWritten",
        u"Yield report written to %1", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::ForgetPortNumbersAsk, "forgetPortNumbersAsk",
        u"Forget the port numbers of every device?\nThe device list is emptied, both port lists are removed "
        u"from the settings file, and the next devices are numbered from Device 1 again, in the order they come.",
        nullptr, kAppTitle, Question, FromMenu, Box},
    MessageEntry{MessageId::ForgetPortNumbersRefused, "forgetPortNumbersRefused",
        u"A download is running, the port numbers cannot be forgotten.\nPlease stop the download first!",
        nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::ForgetPortNumbersFailed, "forgetPortNumbersFailed",
        u"The port numbers could not be removed from %1: the file cannot be written.\nPlease check!",
        nullptr, kAppTitle, Exclamation, FromMenu, Box},

    MessageEntry{MessageId::SerialTaken, "serialTaken",
        u"Serial %1 waits for its unit.", u"序列号 %1 等待其单元。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SlotChosen, "slotChosen",
        u"Slot %1: scan the unit's serial.", u"插槽 %1：请扫描单元的序列号。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SerialBoundToSlot, "serialBoundToSlot",
        u"Serial %1 goes to the next unit in slot %2.", u"序列号 %1 将分配给插槽 %2 的下一台单元。",
        kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SerialNotMatching, "serialNotMatching",
        u"Not a serial of this product: %1. Nothing was bound.", u"不是本产品的序列号：%1。未绑定任何单元。",
        kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SerialTooLong, "serialTooLong",
        u"The scan has %1 characters; a serial has at most %2. Nothing was bound.",
        u"扫描内容有 %1 个字符；序列号最多 %2 个。未绑定任何单元。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SerialUnprintable, "serialUnprintable",
        u"The scan holds characters no serial has. Nothing was bound; scan again or type the serial.",
        u"扫描内容含有序列号不会有的字符。未绑定任何单元；请重新扫描或手动输入序列号。",
        kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SerialsTooMany, "serialsTooMany",
        u"%1 serials wait already: plug in their units before scanning more.",
        u"已有 %1 个序列号在等待：请先插入对应的单元再继续扫描。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SerialWaitsAlready, "serialWaitsAlready",
        u"Serial %1 waits already.", u"序列号 %1 已在等待。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SlotLabelFirst, "slotLabelFirst",
        u"Scan the slot's label (%1…) before the unit's serial. Nothing was bound.",
        u"请先扫描插槽标签（%1…），再扫描单元的序列号。未绑定任何单元。", kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::SlotLabelUnknown, "slotLabelUnknown",
        u"%1 names no slot (1 to %2). Nothing was bound.", u"%1 不是有效的插槽（1 到 %2）。未绑定任何单元。",
        kNoTitle, None, DuringRun, StatusBar},
    MessageEntry{MessageId::ScanningOff, "scanningOff",
        u"This station does not take serials ([Unit_Setting] Scan_Mode=0).",
        u"本工位不接收序列号（[Unit_Setting] Scan_Mode=0）。", kNoTitle, None, DuringRun, StatusBar},

    MessageEntry{MessageId::StationPolicyUntrusted, "stationPolicyUntrusted",
        u"The station policy %1 cannot be used (%2), the download cannot start.\n"
        u"Please ask the engineer to check it!",
        nullptr, kAppTitle, Stop, AtStart, Box},
    MessageEntry{MessageId::UnmappedPort, "unmappedPort",
        u"unmapped port: %1", u"未映射的端口：%1", kNoTitle, None, DuringRun, DeviceList},
    MessageEntry{MessageId::TeachPlugSlot, "teachPlugSlot",
        u"Plug one device into slot %1", u"请将一台设备插入插槽 %1", kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::TeachWaitBootLoader, "teachWaitBootLoader",
        u"Slot %1: boot ROM at %2; waiting for its boot loader.",
        u"插槽 %1：启动 ROM 在 %2；等待其引导程序。", kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::TeachAddressTaken, "teachAddressTaken",
        u"Refused: %1 is slot %2's address already. Plug the device for slot %3 into another port.",
        u"已拒绝：%1 已是插槽 %2 的地址。请将插槽 %3 的设备插到另一个端口。", kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::TeachSecondDevice, "teachSecondDevice",
        u"Refused: a second device appeared at %1 before slot %2 was taught. Unplug both, then plug one device "
        u"into slot %2 again.",
        u"已拒绝：插槽 %2 完成之前在 %1 出现了第二台设备。请拔下两台设备，然后重新将一台设备插入插槽 %2。",
        kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::TeachSlotsDone, "teachSlotsDone",
        u"%1 slots taught and written as the port lists.", u"已学习 %1 个插槽并写入端口列表。",
        kNoTitle, None, FromMenu, StatusBar},
    MessageEntry{MessageId::TeachNeedsRun, "teachNeedsRun",
        u"Slots are taught during a run.\nPlease press Start first!", nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::TeachMapLocked, "teachMapLocked",
        u"The slot map is locked ([Slot_Setting] Locked=1), slots cannot be taught.\n"
        u"Please ask the engineer!",
        nullptr, kAppTitle, Exclamation, FromMenu, Box},
    MessageEntry{MessageId::ForgetPortNumbersLocked, "forgetPortNumbersLocked",
        u"The slot map is locked ([Slot_Setting] Locked=1), the port numbers cannot be forgotten.\n"
        u"Please ask the engineer!",
        nullptr, kAppTitle, Exclamation, FromMenu, Box},
};
// clang-format on

constexpr bool inIdOrder()
{
    // Walks the whole table during compilation, so the check costs nothing when the program runs.
    // The table's size is deduced from its rows, so a new row is covered without a count to keep
    // up to date.
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        // Demands that the row at position i holds the id whose value is i. This catches a row out
        // of place, a row entered twice and a row left out in the middle. For example,
        // StationLockUnavailable has the value 2; without its row, StationFolderNotWritable with
        // the value 3 would move up to position 2, and 3 != 2 ends the check with false.
        if (static_cast<std::size_t>(kEntries[i].id) != i)
            return false;
    }
    // Reached when no position disagreed. This proves the order of the rows present, but a table
    // cut short at its end would get here too, because the remaining rows would still match their
    // positions.
    return true;
}
// Stops the build when the order is broken, since entry() indexes the table without comparing ids.
// Without this check, one misplaced row would make operators see the wrong message with nothing
// failing. It also holds the enum to values that run from 0 without gaps, so an enumerator given a
// value of its own would break it.
static_assert(inIdOrder(), "one entry per MessageId, in the enum's order");
// Covers what inIdOrder() cannot see, rows missing at the end. With the order already proved, a
// last row of ForgetPortNumbersLocked means each value from 0 up to that one has its row. The name
// here has to follow the enum's last enumerator: one added after it, with neither a row nor a
// change to this line, would still compile, and entry() would then answer with the row of None.
static_assert(kEntries.back().id == MessageId::ForgetPortNumbersLocked, "every MessageId has an entry");

} // namespace

// Gives the real messages for a caller that walks through them, without the None row, which stands
// for no message. Rows come in the enum's order, so the element at position 0 is StationInUse and
// an id's position in the span is its value minus one. To look up a single id, entry() avoids that
// shift.
std::span<const MessageEntry> OperatorMessages::all()
{
    // Starting one past the beginning leaves out None, which the order check holds at position 0.
    // The span points into the table and copies nothing; the table lasts as long as the program,
    // so the span may be kept.
    return {kEntries.begin() + 1, kEntries.end()};
}

// Finds a row in constant time by using the id as an index, with no search. It has no failure
// result: an id beyond the table gets the None row, so callers need no null check, but one that
// must tell an unknown id apart has to compare the returned row's id with the one it asked for.
// The reference points into the constant table and stays valid for the whole run.
const MessageEntry& OperatorMessages::entry(MessageId id)
{
    // The cast is to an unsigned type, so a negative value forced into the enum would become a
    // very large index and be caught by the same upper bound as one that is too high. One
    // comparison is then enough for both ends.
    const auto index = static_cast<std::size_t>(id);
    // The highest index accepted is size() - 1; an id equal to size() already falls back to
    // position 0. The bound matters for values cast to MessageId from a plain number, since the
    // static assertions speak for the named ids and not for those.
    return index < kEntries.size() ? kEntries[index] : kEntries[0];
}

// The form for normal display: it follows the system's language and leaves the rest to the
// overload below. A caller that needs a fixed language, whatever the station is set to, uses that
// overload directly.
QString OperatorMessages::text(MessageId id, const QStringList& arguments)
{
    // The language is asked for on each call and not stored here, so this class holds no copy that
    // could go stale.
    return text(id, arguments, SystemLanguage::isChinese());
}

// Picks the row, then the language, then fills in the arguments. DeviceStalled with the argument
// "30" gives "stalled: no report for 30 s" when chinese is false and "停滞：30 秒无报告" when it is true.
// The same argument list has to serve both patterns, so the numbers must mean the same things in
// each; their order may differ. LineCommandTaken reads "%1 from %2" in English but names %2 before
// %1 in Chinese.
QString OperatorMessages::text(MessageId id, const QStringList& arguments, bool chinese)
{
    // An id beyond the table gives the None row here, so the steps below always have a row to work
    // on.
    const MessageEntry& found = entry(id);
    // A null Chinese column marks a message that has no translation, and the English text is used
    // in its place. TeachNeedsRun, for example, reads the same in both languages. The English
    // column has no such fallback, so each row needs it filled, even where the Chinese one is
    // given.
    const char16_t* pattern = chinese && found.chinese != nullptr ? found.chinese : found.english;
    // The view finds the pattern's length from its terminating null and does not copy the text.
    // The patterns are string constants that outlive this call, and fill() builds a string of its
    // own, so the result does not depend on the view.
    return fill(QStringView(pattern), arguments);
}

// Pairs the finished text with its id, so that whoever shows the message can fetch the title, icon
// and place through entry(id) without having them copied along.
OperatorMessage OperatorMessages::message(MessageId id, const QStringList& arguments)
{
    // The text is made now, in the language the system reports at this moment, and later changes
    // to the language or to the arguments do not reach it. The id is passed on as given, even if
    // it is beyond the table and the text came from the None row.
    return {id, text(id, arguments)};
}

// Gives a message a 16-bit number that depends on its key and not on its place in the enum. Adding
// or reordering messages therefore leaves the other numbers as they were, while changing a key's
// spelling, even one letter's case, changes what the number is computed from. Rewording or
// translating the shown text has no effect on it. Treat the keys as fixed once something outside
// the program relies on these numbers.
quint16 OperatorMessages::stableNumber(MessageId id)
{
    // None has to be answered before the table is consulted: its row has the key "none", whose
    // characters would otherwise be summed like any other key. This way 0 can be used to say that
    // there is no message.
    if (id == MessageId::None)
        return 0;
    // qChecksum computes a CRC-16 over the key's characters, so the same key gives the same number
    // on each run and each station. An id beyond the table is not caught by the test above; it
    // reaches the None row through entry() and gets the checksum of the key "none".
    return qChecksum(QByteArrayView(entry(id).key));
}

// Replaces %1 to %9 with the arguments in one pass from left to right. Text that came from an
// argument is not scanned again, so a file name such as "lot%1.zip" appears exactly as it is,
// where replacing one number after another could alter it. A number may be used more than once, as
// %1 is in MissingExports. Arguments that no placeholder names are ignored without notice. An
// empty list leaves the pattern unchanged.
QString OperatorMessages::fill(QStringView pattern, const QStringList& arguments)
{
    QString result;
    // The pattern's length is a starting guess that saves most regrowth. Long arguments can still
    // take the result past it, and the string then grows by itself.
    result.reserve(pattern.size());
    // The index is signed to match the type of size(), and the body moves it forward once more
    // when it has used up a placeholder's digit.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // The second test keeps the look at the next character inside the pattern. A percent sign
        // at the very end has no digit after it and is copied as ordinary text.
        if (c == u'%' && i + 1 < pattern.size()) {
            // digitValue() returns -1 for a character that is not a digit, which the range test
            // below turns away. Just one digit is read, so "%10" means argument 1 followed by a
            // literal 0, and a pattern can name nine arguments at most.
            const int number = pattern[i + 1].digitValue();
            // A number outside the list leaves the placeholder visible instead of reading past the
            // end. With two arguments, WorkOrderTooLong would still show "at most %3 are allowed",
            // which makes a forgotten argument easy to spot. %0 is also kept as text, since
            // numbering starts at 1. There is no escape for a percent sign: "%%" comes out as both
            // signs.
            if (number >= 1 && number <= arguments.size()) {
                // Placeholders count from 1 and the list from 0, hence the minus one. For
                // BurningFlashError with the arguments "3", "A", "B" and "1F", the result is
                // "Device 3:A burning flash error: B Error Code is:0x1F"; the "0x" belongs to the
                // pattern, so the argument must come without it.
                result += arguments.at(number - 1);
                // Steps onto the digit, and the loop's own increment then steps past it. Without
                // this line the digit would be copied after the argument, giving "303" for "%3"
                // filled with "30".
                ++i;
                continue;
            }
        }
        // Takes ordinary characters and also a percent sign that began no usable placeholder. In
        // that case only the sign is copied here, and the character after it gets its own turn, so
        // in "%%1" the second sign can still begin a placeholder.
        result += c;
    }
    return result;
}
