/*
 * Takes one flashing run from the checks before a start to the stop of the engine; each step
 * answers with a PackageMessage, and an empty one means there is nothing to tell the operator.
 * checkBeforeStart comes first, because later steps use the params library and the block without
 * testing them for null. The fingerprint, the unpacking and the package checks then leave their
 * outcome in members that the later steps read. startEngine marks the engine as started only once
 * InitializeBL has succeeded, and that mark decides whether stop and shutdown call TerminateBL.
 */
#include "package/RunControl.h"

#include "core/StationPolicy.h"
#include "engine/EngineCallback.h"
#include "engine/EngineContract.h"
#include "package/FolderRemoval.h"
#include "package/PackageChecker.h"
#include "package/PackageFingerprint.h"
#include "package/UnpackFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

RunControl::RunControl() : m_engine(QString::fromLatin1(EngineContract::kEngineLibraryFile)) {}

RunControl::~RunControl() = default;

QString RunControl::noInstanceParamsMessage()
{
    return OperatorMessages::text(MessageId::NoInstanceParams,
                                  {QString::fromLatin1(EngineContract::kParamsLibraryFile)});
}

QString RunControl::missingExportsMessage(const QString& library, const QStringList& exportNames)
{
    return OperatorMessages::text(MessageId::MissingExports, {library, exportNames.join(QStringLiteral(", "))});
}

void RunControl::readStationRules(Environment& environment, const QString& settingsPath)
{
    // A blank Locked_Sha256 switches the pin off in acceptFingerprint. For Allow_Simulated_Engine
    // only 0 forbids a simulator; any other number allows it.
    const QString section = QStringLiteral("Package_Setting");
    environment.lockedSha256 =
        StationPolicy::readText(settingsPath, section, QStringLiteral("Locked_Sha256"), QString(), 1024);
    environment.allowSimulatedEngine =
        StationPolicy::readNumber(settingsPath, section, QStringLiteral("Allow_Simulated_Engine"), 1) != 0;
}

QString RunControl::notRegularFileMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::PackageNotRegularFile, {QDir::toNativeSeparators(packagePath)});
}

QString RunControl::lockedPackageMessage(const QString& lockedSha256, const QString& packageSha256)
{
    // The digest is empty when a pinned station could not read the package, so the text says that
    // instead of showing a blank. The pin is trimmed as it is for the comparison.
    return OperatorMessages::text(MessageId::LockedPackage,
                                  {lockedSha256.trimmed(), packageSha256.isEmpty()
                                                               ? QStringLiteral("(the package cannot be read)")
                                                               : packageSha256});
}

void RunControl::removeTempFolder()
{
    // The path is kept after the removal, so a second call finds nothing there and does nothing,
    // while a folder that is still there is tried again.
    if (!m_strTempFolder.isEmpty() && QFileInfo::exists(m_strTempFolder))
        removeFolderTree(m_strTempFolder);
}

// The first problem found is the only one reported, and the station's lock and policy are judged
// before any engine library is loaded. An empty message promises the later steps a loaded engine,
// a params library, a block and the exports they call.
PackageMessage RunControl::checkBeforeStart(const Environment& environment)
{
    // Without the engine or the block no engine can run: the toggle must not claim otherwise.
    if (!environment.stationLockProblem.isEmpty()) {
        PackageMessage message = PackageMessage::station(
            PackageMessage::of({MessageId::StationLockReplaced, environment.stationLockProblem}));
        // simplified() folds line breaks and runs of blanks, so the message takes one line in the
        // log; the operator still gets the text as it was.
        if (environment.log)
            environment.log(message.text.simplified());
        return message;
    }
    // Nobody could tell which pin or rule holds: the station runs nothing until it is mended.
    if (!environment.policyProblem.isEmpty()) {
        PackageMessage message = PackageMessage::station(
            PackageMessage::of(MessageId::StationPolicyUntrusted,
                               {QDir::toNativeSeparators(StationPolicy::path()), environment.policyProblem}));
        if (environment.log)
            environment.log(message.text.simplified());
        return message;
    }
    if (!m_engine.load(environment.applicationFolder)) {
        PackageMessage message = PackageMessage::engine(PackageMessage::of(m_engine.engineLoadFailed()));
        // Only a library for which foundButBroken() holds is logged; any other load failure is
        // told by the returned message alone.
        if (m_engine.foundButBroken() && environment.log)
            environment.log(message.text.simplified());
        return message;
    }
    // One simulator of the two is enough to refuse. The params library can still be null here, as
    // it is tested only in the next step, so the null check must stay.
    if (!environment.allowSimulatedEngine &&
        (m_engine.isSimulator() || (environment.paramsLibrary != nullptr && environment.paramsLibrary->isSimulator())))
        return engineRefused(environment, MessageId::SimulatedEngineNotAllowed,
                             {QString::fromLatin1(EngineContract::kParamsLibraryFile), m_engine.fileName()});
    // Has to come before checkExports, which uses the params library without a null check, as
    // loadFbfPackage and startEngine do later.
    if (environment.paramsLibrary == nullptr || environment.block == nullptr)
        return PackageMessage::engine(PackageMessage::of({MessageId::NoInstanceParams, noInstanceParamsMessage()}));
    // An empty pattern is valid for QRegularExpression and passes.
    if (const QRegularExpression pattern(environment.deviceIdPattern); !pattern.isValid()) {
        // The engineer's setting, not the package: the station cannot start until it is mended.
        PackageMessage message = PackageMessage::station(PackageMessage::of(
            MessageId::DeviceIdPatternInvalid, {environment.deviceIdPattern, pattern.errorString()}));
        if (environment.log)
            environment.log(message.text.simplified());
        return message;
    }
    if (!environment.serialPatternProblem.isEmpty()) {
        PackageMessage message = PackageMessage::station(
            PackageMessage::of({MessageId::SerialPatternInvalid, environment.serialPatternProblem}));
        if (environment.log)
            environment.log(message.text.simplified());
        return message;
    }
    if (!environment.workOrderProblem.isEmpty()) {
        // Units made without their work order could not be traced to it afterwards.
        PackageMessage message = PackageMessage::station(PackageMessage::of(environment.workOrderProblem));
        if (environment.log)
            environment.log(message.text.simplified());
        return message;
    }
    // Digest and copy of an earlier package are dropped only once the refusals above are passed; a
    // missing export found below still leaves both cleared.
    m_strPackageSha256.clear();
    releasePackageCopy();
    return checkExports(environment);
}

PackageMessage RunControl::checkExports(const Environment& environment) const
{
    // A run that started without TerminateBL could never be stopped: the devices would go on
    // flashing behind an idle window, and unloading the library under its threads at exit
    // brings the program down. So nothing starts unless every call it will make is there.
    const char* packageStep =
        isBlfPackage(m_nPackageType) ? EngineContract::kReadBLF : EngineContract::kDownloadWithPackage;
    // Gathers the gaps of both libraries before answering. If the params library lacks one call
    // and the engine lacks TerminateBL, the box shows two lines and the log one, with a blank in
    // place of the line break.
    QStringList refused;
    // Only the package call that fits m_nPackageType is asked for, so the type must be set before
    // this check: a BLF package does not need DownloadWithPackage, nor an FBF package ReadBLF.
    const QStringList missingParams =
        environment.paramsLibrary->missingExports({packageStep, EngineContract::kSetEraseFlashStatus});
    if (!missingParams.isEmpty())
        refused.append(missingExportsMessage(environment.paramsLibrary->fileName(), missingParams));
    const QStringList missingEngine =
        m_engine.missingExports({EngineContract::kInitializeBL, EngineContract::kTerminateBL});
    if (!missingEngine.isEmpty())
        refused.append(missingExportsMessage(m_engine.fileName(), missingEngine));
    if (refused.isEmpty())
        return PackageMessage();
    const QString text = refused.join(QLatin1Char('\n'));
    if (environment.log)
        environment.log(text.simplified());
    // Both libraries may lack exports: one box names both, one line each.
    return PackageMessage::engine(PackageMessage::of({MessageId::MissingExports, text}));
}

void RunControl::releasePackageCopy()
{
    // Folder and path go together: loadFbfPackage hands m_strPackageSource to the library, so the
    // path must not outlive the folder object. Calling this with nothing kept is harmless.
    m_pPackageCopy.reset();
    m_strPackageSource.clear();
}

void RunControl::keepPackageCopy(std::unique_ptr<UnpackFolder> folder, const QString& copyPath)
{
    // The folder is owned here from now on and has to last while the library or the engine may
    // read the copy; stop, shutdown, abandonStart or the next checkBeforeStart lets it go.
    m_pPackageCopy = std::move(folder);
    m_strPackageSource = copyPath;
}

void RunControl::abandonStart()
{
    // Neither calls the engine nor clears m_bEngineStarted, so this suits only a start that has
    // not got through InitializeBL; after that, stop() has to end the run.
    removeTempFolder();
    releasePackageCopy();
}

PackageMessage RunControl::acceptFingerprint(const Environment& environment, const PackageFingerprint::Result& taken)
{
    // Cleared first, so a refusal for the status leaves no digest of an earlier package behind. A
    // cancelled hash also answers with an empty message, so the caller must look at the status to
    // tell it from an accepted package.
    m_strPackageSha256.clear();
    const QString native = QDir::toNativeSeparators(m_strPackagePath);
    switch (taken.status) {
    case PackageFingerprint::Status::Ok:
        break;
    case PackageFingerprint::Status::Cancelled:
        return PackageMessage();
    case PackageFingerprint::Status::NotRegular:
        // Choosing it again cannot mend it.
        m_bPackageChosen = false;
        return PackageMessage::of({MessageId::PackageNotRegularFile, notRegularFileMessage(m_strPackagePath)});
    case PackageFingerprint::Status::CannotRead:
        // A pinned station names the digest it could not take, as before.
        if (!environment.lockedSha256.trimmed().isEmpty())
            break;
        // Reached only without a pin. With one, the empty digest goes on to the comparison below,
        // matches() is false for it, and the operator gets the locked-package message.
        return PackageMessage::of(OperatorMessages::message(MessageId::CannotReadFile, {native}));
    case PackageFingerprint::Status::NoSpace:
        // The message names the application folder, not the package, and the package stays chosen.
        return PackageMessage::of(OperatorMessages::message(MessageId::NoFreeSpace,
                                                            {QDir::toNativeSeparators(environment.applicationFolder)}));
    case PackageFingerprint::Status::CannotWrite:
        return PackageMessage::of(OperatorMessages::message(MessageId::FolderNotWritable,
                                                            {QDir::toNativeSeparators(environment.applicationFolder)}));
    }
    // Stored before the pin is compared, so after a mismatch the member holds the digest of the
    // refused package. Blanks and case do not count: a pin " AB12 " accepts the digest "ab12".
    m_strPackageSha256 = taken.sha256;
    if (!environment.lockedSha256.trimmed().isEmpty() &&
        !PackageFingerprint::matches(environment.lockedSha256, taken.sha256)) {
        const QString text = lockedPackageMessage(environment.lockedSha256, taken.sha256);
        if (environment.log)
            environment.log(text.simplified());
        return PackageMessage::of({MessageId::LockedPackage, text});
    }
    return PackageMessage();
}

PackageMessage RunControl::packageChanged()
{
    // The digest no longer vouches for what the path holds. The package stays chosen.
    m_strPackageSha256.clear();
    return PackageMessage::of(
        OperatorMessages::message(MessageId::PackageChangedWhileRead, {QDir::toNativeSeparators(m_strPackagePath)}));
}

PackageMessage RunControl::acceptUnpack(const Unpacker::Result& unpacked)
{
    // The files found belong to the previous package, so they go even if this unpacking failed.
    m_foundFiles.clear();
    if (!unpacked.folder.isEmpty())
        m_strTempFolder = unpacked.folder;
    // Code 1 is the only success. The folder is recorded before this test, so removeTempFolder can
    // also clear what a failed unpacking left.
    if (unpacked.code == 1)
        return PackageMessage();
    // A package that is only missing for now, or a folder that cannot be written, is mended
    // without choosing the package again: Start stays usable.
    if (!unpacked.keepPackage)
        m_bPackageChosen = false;
    return PackageMessage::of({unpacked.messageId, unpacked.message});
}

PackageMessage RunControl::acceptChecks(const Environment& environment, const PackageChecker::Result& searched)
{
    const PackageChecker::Result checked =
        PackageChecker::handOn(searched, environment.paramsLibrary, environment.block, environment.platformInfo);
    // Files and BLF path are taken over before ok is looked at, so a refused package leaves them
    // set too. An empty BLF path keeps the earlier one.
    m_foundFiles = checked.files;
    if (!checked.blfPath.isEmpty())
        m_strBlfPath = checked.blfPath;
    return checked.ok ? PackageMessage() : checked.message;
}

// Needs keepPackageCopy first: the library is given m_strPackageSource, not the path the operator
// chose, and that member is empty after releasePackageCopy.
PackageMessage RunControl::loadFbfPackage(const Environment& environment, const Unpacker::Contents& contents)
{
    // A BLF package started as an FBF package only makes the library fail without a reason. A
    // package that cannot be listed goes to the library as before.
    if (contents.blfFiles > 0 && !contents.looksLikeFbf())
        return PackageMessage::of({MessageId::BlfNotFbf, Unpacker::blfNotFbfMessage(m_strPackagePath)});
    auto download = environment.paramsLibrary->resolve<DownloadWithPackageFn>(EngineContract::kDownloadWithPackage);
    if (download == nullptr)
        return PackageMessage::engine(
            PackageMessage::of(EngineLibrary::missingExport(EngineContract::kDownloadWithPackage)));
    // Held in a named variable because the library gets a bare pointer into it, which must stay
    // valid throughout the call.
    const std::u16string wide = m_strPackageSource.toStdU16String();
    if (!EngineContract::lowByteOk(download(wide.c_str(), environment.block)))
        return PackageMessage::engine(PackageMessage::of(MessageId::DownloadWithPackageFailed));
    return PackageMessage();
}

PackageMessage RunControl::engineRefused(const Environment& environment, MessageId id, const QStringList& arguments)
{
    // For a call that was made and refused, or a simulator that is not allowed. A missing export
    // met by loadFbfPackage, startEngine or engineStop is returned without a log entry.
    PackageMessage message = PackageMessage::engine(PackageMessage::of(id, arguments));
    if (environment.log)
        environment.log(message.text);
    return message;
}

PackageMessage RunControl::startEngine(const Environment& environment)
{
    // The callback and its context must be in the block before InitializeBL receives it, as the
    // engine may report from then on.
    EngineContract::writeCallbackSlots(environment.block, &EngineCallback, environment.context);

    auto setErase = environment.paramsLibrary->resolve<SetEraseFlashStatusFn>(EngineContract::kSetEraseFlashStatus);
    if (setErase == nullptr)
        return PackageMessage::engine(
            PackageMessage::of(EngineLibrary::missingExport(EngineContract::kSetEraseFlashStatus)));
    // Upgrade mode: the devices keep their calibration data, so never a full erase.
    if (!EngineContract::lowByteOk(setErase(environment.block, 0)))
        return engineRefused(environment, MessageId::SetEraseFlashStatusFailed);

    auto initialize = m_engine.resolve<InitializeBLFn>(EngineContract::kInitializeBL);
    if (initialize == nullptr)
        return PackageMessage::engine(PackageMessage::of(EngineLibrary::missingExport(EngineContract::kInitializeBL)));
    // Zero is the failure here, tested on the whole result and not through lowByteOk as for the
    // params library's calls.
    if (initialize(environment.block) == 0)
        return engineRefused(environment, MessageId::InitializeBlFailed);
    // Set only after InitializeBL succeeded: a start refused earlier leaves m_bEngineStarted as it
    // was, so stop() makes no TerminateBL call on its account.
    m_bRunning = true;
    m_bEngineStarted = true;
    return PackageMessage();
}

PackageMessage RunControl::stop()
{
    // May be called without a started engine; then it only clears the flag and releases the copy.
    m_bRunning = false;
    PackageMessage message;
    if (m_bEngineStarted) {
        message = engineStop();
        // Cleared even when engineStop reports a failure, so TerminateBL is tried once for each
        // successful start and a second stop() does not repeat it.
        m_bEngineStarted = false;
    }
    releasePackageCopy();
    return message;
}

PackageMessage RunControl::engineStop()
{
    // With no library loaded there is nothing to terminate, and that is no error.
    if (!m_engine.isLoaded())
        return PackageMessage();
    auto terminate = m_engine.resolve<TerminateBLFn>(EngineContract::kTerminateBL);
    if (terminate == nullptr)
        return PackageMessage::engine(PackageMessage::of(EngineLibrary::missingExport(EngineContract::kTerminateBL)));
    if (terminate() == 0)
        return PackageMessage::engine(PackageMessage::of(MessageId::TerminateBlFailed));
    // Reached only after TerminateBL succeeded; on a failure the unpacked folder is left in place
    // by stop().
    removeTempFolder();
    releasePackageCopy();
    return PackageMessage();
}

PackageMessage RunControl::shutdown()
{
    // Unlike in stop(), the unpacked folder is removed whatever the engine answers, even if no
    // engine was started. The removal inside engineStop then finds nothing left to do.
    removeTempFolder();
    PackageMessage message;
    if (m_bEngineStarted) {
        message = engineStop();
        m_bEngineStarted = false;
    }
    m_bRunning = false;
    releasePackageCopy();
    return message;
}
