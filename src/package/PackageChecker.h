#pragma once

#include "package/PackageMessage.h"

#include <QString>
#include <QStringList>

#include <functional>

class EngineLibrary;

// The checks a BLF package passes before the engine may start: exactly one ".blf" file in the
// unpacked folder, every "PlatformInfo.ini" handed on, no enabled image that erases the devices'
// calibration data, and the instance-parameter library content with the BLF.
class PackageChecker {
public:
    struct Result {
        bool ok = false;
        // Empty when the failure has nothing to say (the folder cannot be listed).
        PackageMessage message;
        // Every file below the folder, in search order.
        QStringList files;
        // The BLF found; set only when the search met exactly one.
        QString blfPath;
        // Whether the folder was removed (no BLF file in it).
        bool folderRemoved = false;
        // Every "PlatformInfo.ini" the search met, in search order.
        QStringList platformInfoFiles;
    };

    struct ImageList {
        // False when the BLF is refused: it names the RBLI image twice, cannot be read as text,
        // has a count that is no number or an RBLI image switched on beyond it, or an enabled
        // image whose file lies outside the package.
        bool ok = true;
        // The RBLI image's "_Image_Enable" value (1 for any value that is not plainly 0), 0 when
        // the list has no RBLI image.
        int rbliEnable = 0;
        // What to tell the operator when the list is refused.
        PackageMessage message;
    };

    // Called for every "PlatformInfo.ini" met, before the search goes on.
    using PlatformInfoSink = std::function<void(const QString& path)>;

    // paramsLibrary may be null: ReadBLF is then not called. block is the instance-parameter block.
    // keepGoing is asked now and then while the folder is searched and its files opened; when it
    // answers false the check fails without a message.
    static Result findAndCheck(const QString& folder, EngineLibrary* paramsLibrary, void* block,
                               const PlatformInfoSink& platformInfo, const std::function<bool()>& keepGoing = {});
    // The same in two halves. The search reads the folder and the BLF, touches no library and no
    // QObject, and may run on any thread; handOn then gives platformInfo what the search met and
    // the library the BLF, on the thread that owns them.
    static Result search(const QString& folder, const std::function<bool()>& keepGoing = {});
    static Result handOn(Result searched, EngineLibrary* paramsLibrary, void* block,
                         const PlatformInfoSink& platformInfo);
    // packageRoot: the unpacked package, which every enabled image must lie in; the BLF's own
    // folder when empty.
    static ImageList checkImageList(const QString& blfPath, const QString& packageRoot = QString());

    static QString twoBlfMessage();
    static QString noBlfMessage();
    static QString twoRbliMessage();
    static QString calibrationMessage();
    static QString unreadableBlfMessage(const QString& blfPath);
    static QString imageCountMessage();
    static QString rbliBeyondCountMessage(int image);
    static QString imageOutsidePackageMessage(int image, const QString& name, const QString& path);
};
