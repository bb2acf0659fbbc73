#include "package/RunControl.h"

#include "core/ProfileFile.h"
#include "engine/EngineCallback.h"
#include "engine/EngineContract.h"
#include "package/FolderRemoval.h"
#include "package/PackageChecker.h"
#include "package/PackageFingerprint.h"
#include "package/PackageTree.h"
#include "package/UnpackFolder.h"
#include "package/Unpacker.h"

#include <QDir>
#include <QFileInfo>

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
    const QString section = QStringLiteral("Package_Setting");
    environment.lockedSha256 =
        ProfileFile::readText(settingsPath, section, QStringLiteral("Locked_Sha256"), QString(), 1024);
    environment.allowSimulatedEngine =
        ProfileFile::readNumber(settingsPath, section, QStringLiteral("Allow_Simulated_Engine"), 1) != 0;
}

QString RunControl::notRegularFileMessage(const QString& packagePath)
{
    return OperatorMessages::text(MessageId::PackageNotRegularFile, {QDir::toNativeSeparators(packagePath)});
}

QString RunControl::lockedPackageMessage(const QString& lockedSha256, const QString& packageSha256)
{
    return OperatorMessages::text(MessageId::LockedPackage,
                                  {lockedSha256.trimmed(), packageSha256.isEmpty()
                                                               ? QStringLiteral("(the package cannot be read)")
                                                               : packageSha256});
}

void RunControl::removeTempFolder()
{
    if (!m_strTempFolder.isEmpty() && QFileInfo::exists(m_strTempFolder))
        removeFolderTree(m_strTempFolder);
}

PackageMessage RunControl::start(const Environment& environment)
{
    if (m_bShutDown)
        return PackageMessage();
    m_bRunning = true;
    m_bStarting = true;
    PackageMessage message;
    bool ok = false;

    // Without the engine or the block no engine can run: the toggle must not claim otherwise.
    if (!environment.stationLockProblem.isEmpty()) {
        message = PackageMessage::station(
            PackageMessage::of({MessageId::StationLockReplaced, environment.stationLockProblem}));
        if (environment.log)
            environment.log(message.text.simplified());
    } else if (!m_engine.load(environment.applicationFolder)) {
        message = PackageMessage::engine(PackageMessage::of(m_engine.engineLoadFailed()));
        if (m_engine.foundButBroken() && environment.log)
            environment.log(message.text.simplified());
    } else if (!environment.allowSimulatedEngine &&
               (m_engine.isSimulator() ||
                (environment.paramsLibrary != nullptr && environment.paramsLibrary->isSimulator()))) {
        message = engineRefused(environment, MessageId::SimulatedEngineNotAllowed,
                                {QString::fromLatin1(EngineContract::kParamsLibraryFile), m_engine.fileName()});
    } else if (environment.paramsLibrary == nullptr || environment.block == nullptr) {
        message = PackageMessage::engine(PackageMessage::of({MessageId::NoInstanceParams, noInstanceParamsMessage()}));
    } else if (message = checkExports(environment); message.isEmpty()) {
        message = takePackage(environment);
        if (message.isEmpty() && !m_bShutDown) {
            removeTempFolder();
            const bool blf = isBlfPackage(m_nPackageType);
            message = blf ? prepareBlfPackage(environment) : prepareFbfPackage(environment);
            ok = message.isEmpty() && m_bEngineStarted;
            // 7-Zip is done with the copy of a BLF package; an FBF package is read by the engine
            // while it runs.
            if (blf || !ok)
                releasePackageCopy();
        }
    }

    m_bStarting = false;
    if (!ok)
        m_bRunning = false;
    return message;
}

PackageMessage RunControl::checkExports(const Environment& environment) const
{
    // A run that started without TerminateBL could never be stopped: the devices would go on
    // flashing behind an idle window, and unloading the library under its threads at exit
    // brings the program down. So nothing starts unless every call it will make is there.
    const char* packageStep =
        isBlfPackage(m_nPackageType) ? EngineContract::kReadBLF : EngineContract::kDownloadWithPackage;
    QStringList refused;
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
    m_pPackageCopy.reset();
    m_strPackageSource.clear();
}

PackageMessage RunControl::takePackage(const Environment& environment)
{
    m_strPackageSha256.clear();
    releasePackageCopy();
    const QString native = QDir::toNativeSeparators(m_strPackagePath);
    auto copy = std::make_unique<UnpackFolder>(environment.applicationFolder);
    if (!m_strPackagePath.isEmpty()) {
        if (const int error = copy->create(); error != 0) {
            const MessageId id =
                error == ENOSPC || error == EDQUOT ? MessageId::NoFreeSpace : MessageId::FolderNotWritable;
            return PackageMessage::of(
                OperatorMessages::message(id, {QDir::toNativeSeparators(environment.applicationFolder)}));
        }
    }
    PackageFingerprint fingerprint;
    m_pFingerprint = &fingerprint;
    const PackageFingerprint::Result taken = fingerprint.take(m_strPackagePath, copy->path());
    m_pFingerprint = nullptr;
    if (m_bShutDown)
        return PackageMessage();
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
        return PackageMessage::of(OperatorMessages::message(MessageId::CannotReadFile, {native}));
    case PackageFingerprint::Status::NoSpace:
        return PackageMessage::of(OperatorMessages::message(MessageId::NoFreeSpace,
                                                            {QDir::toNativeSeparators(environment.applicationFolder)}));
    case PackageFingerprint::Status::CannotWrite:
        return PackageMessage::of(OperatorMessages::message(MessageId::FolderNotWritable,
                                                            {QDir::toNativeSeparators(environment.applicationFolder)}));
    }
    m_strPackageSha256 = taken.sha256;
    if (!environment.lockedSha256.trimmed().isEmpty() &&
        !PackageFingerprint::matches(environment.lockedSha256, taken.sha256)) {
        const QString text = lockedPackageMessage(environment.lockedSha256, taken.sha256);
        if (environment.log)
            environment.log(text.simplified());
        return PackageMessage::of({MessageId::LockedPackage, text});
    }
    m_pPackageCopy = std::move(copy);
    m_strPackageSource = taken.copyPath;
    return PackageMessage();
}

PackageMessage RunControl::prepareBlfPackage(const Environment& environment)
{
    m_foundFiles.clear();
    Unpacker unpacker(environment.applicationFolder);
    m_pUnpacker = &unpacker;
    const Unpacker::Result unpacked = unpacker.unpack(m_strPackagePath, m_strPackageSource);
    m_pUnpacker = nullptr;
    if (!unpacked.folder.isEmpty())
        m_strTempFolder = unpacked.folder;
    if (unpacked.code != 1) {
        // A package that is only missing for now, or a folder that cannot be written, is mended
        // without choosing the package again: Start stays usable.
        if (!unpacked.keepPackage)
            m_bPackageChosen = false;
        return PackageMessage::of({unpacked.messageId, unpacked.message});
    }
    // The window was closed while 7-Zip ran: nothing may start any more.
    if (m_bShutDown)
        return PackageMessage();

    // A deep tree takes a while to search: the window keeps painting and a close ends the search.
    const PackageChecker::Result checked = PackageChecker::findAndCheck(
        m_strTempFolder, environment.paramsLibrary, environment.block, environment.platformInfo,
        PackageTree::pumpingEvents([this] { return m_bShutDown; }));
    if (m_bShutDown)
        return PackageMessage();
    m_foundFiles = checked.files;
    if (!checked.blfPath.isEmpty())
        m_strBlfPath = checked.blfPath;
    if (!checked.ok) {
        // No BLF at all: an FBF package started as a BLF package is named as such.
        if (checked.folderRemoved) {
            m_pUnpacker = &unpacker;
            const bool fbf = unpacker.inspect(m_strPackageSource).looksLikeFbf();
            m_pUnpacker = nullptr;
            if (m_bShutDown)
                return PackageMessage();
            if (fbf)
                return PackageMessage::of({MessageId::FbfNotBlf, Unpacker::fbfNotBlfMessage(m_strPackagePath)});
        }
        return checked.message;
    }
    return prepareEngine(environment);
}

PackageMessage RunControl::prepareFbfPackage(const Environment& environment)
{
    UnpackFolder::removeStale(environment.applicationFolder);
    // A BLF package started as an FBF package only makes the library fail without a reason: look
    // inside first. A package that cannot be listed goes to the library as before.
    Unpacker unpacker(environment.applicationFolder);
    m_pUnpacker = &unpacker;
    const Unpacker::Contents contents = unpacker.inspect(m_strPackageSource);
    m_pUnpacker = nullptr;
    if (m_bShutDown)
        return PackageMessage();
    if (contents.blfFiles > 0 && !contents.looksLikeFbf())
        return PackageMessage::of({MessageId::BlfNotFbf, Unpacker::blfNotFbfMessage(m_strPackagePath)});

    auto download = environment.paramsLibrary->resolve<DownloadWithPackageFn>(EngineContract::kDownloadWithPackage);
    if (download == nullptr)
        return PackageMessage::engine(
            PackageMessage::of(EngineLibrary::missingExport(EngineContract::kDownloadWithPackage)));
    const std::u16string wide = m_strPackageSource.toStdU16String();
    if (!EngineContract::lowByteOk(download(wide.c_str(), environment.block)))
        return PackageMessage::engine(PackageMessage::of(MessageId::DownloadWithPackageFailed));
    return prepareEngine(environment);
}

PackageMessage RunControl::engineRefused(const Environment& environment, MessageId id, const QStringList& arguments)
{
    PackageMessage message = PackageMessage::engine(PackageMessage::of(id, arguments));
    if (environment.log)
        environment.log(message.text);
    return message;
}

PackageMessage RunControl::prepareEngine(const Environment& environment)
{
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
    if (initialize(environment.block) == 0)
        return engineRefused(environment, MessageId::InitializeBlFailed);
    m_bRunning = true;
    m_bEngineStarted = true;
    return PackageMessage();
}

PackageMessage RunControl::stop()
{
    m_bRunning = false;
    PackageMessage message;
    if (m_bEngineStarted) {
        message = engineStop();
        m_bEngineStarted = false;
    }
    releasePackageCopy();
    return message;
}

PackageMessage RunControl::engineStop()
{
    if (!m_engine.isLoaded())
        return PackageMessage();
    auto terminate = m_engine.resolve<TerminateBLFn>(EngineContract::kTerminateBL);
    if (terminate == nullptr)
        return PackageMessage::engine(PackageMessage::of(EngineLibrary::missingExport(EngineContract::kTerminateBL)));
    if (terminate() == 0)
        return PackageMessage::engine(PackageMessage::of(MessageId::TerminateBlFailed));
    removeTempFolder();
    releasePackageCopy();
    return PackageMessage();
}

PackageMessage RunControl::shutdown()
{
    if (m_bShutDown)
        return PackageMessage();
    m_bShutDown = true;
    if (m_pUnpacker != nullptr)
        m_pUnpacker->cancel();
    if (m_pFingerprint != nullptr)
        m_pFingerprint->cancel();
    removeTempFolder();
    PackageMessage message;
    if (m_bEngineStarted) {
        message = engineStop();
        m_bEngineStarted = false;
    }
    releasePackageCopy();
    return message;
}
