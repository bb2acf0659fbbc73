#pragma once

#include <QString>

// Turns the "UserGuideDoc" setting into the path the guide view opens. Used by CUserGuideView.
class UserGuidePath {
public:
    // An absolute path ("/...") or a value whose first colon follows a drive letter ("D:\...")
    // stays as it is; anything else, a web address included, is joined to the application
    // folder. An empty setting gives an empty path.
    static QString resolve(const QString& setting, const QString& appFolder);
};
