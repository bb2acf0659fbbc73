#pragma once

#include <QString>

// Turns the "UserGuideDoc" setting into the path the guide view opens. Used by CUserGuideView.
class UserGuidePath {
public:
    // An absolute path ("/...") or a value whose first colon follows a drive letter ("D:\...")
    // stays as it is; anything else, a web address included, is joined to the application
    // folder. An empty setting gives an empty path.
    static QString resolve(const QString& setting, const QString& appFolder);

    // The setting a first start writes, relative to the program folder: the Chinese guide on a
    // Chinese system when it is installed there, else the English guide; empty when the
    // program folder holds neither, so that nothing points at a missing document.
    static QString firstStartSetting(const QString& programFolder, bool chinese);

    static QString englishGuide() { return QStringLiteral("guide/index.html"); }
    static QString chineseGuide() { return QStringLiteral("guide/zh_CN/index.html"); }
};
