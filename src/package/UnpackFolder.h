#pragma once

#include <QString>

// The private folder one unpack extracts into, beside "TempPackage" in the application folder
// (so on the same file system): made fresh under a name no other process knows, locked while
// this program uses it, and moved into place as "TempPackage" only when 7-Zip is done. A folder
// whose program died is locked by nobody and is removed at the next Start. Owned by the Unpacker
// for one unpack; removes its folder when it goes unless the folder was moved into place.
class UnpackFolder {
public:
    explicit UnpackFolder(QString applicationFolder);
    ~UnpackFolder();
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;

    // 0 when the folder stands and is locked, else the errno of the failure.
    int create();
    // Empty until create succeeded.
    QString path() const { return m_path; }
    // Moves the folder to target, which must not exist (an existing one, even empty, is never
    // replaced: something else may be about to write into it). 0 or the errno of the failure.
    int moveTo(const QString& target);
    // Removes the folder now, if it is still ours.
    void remove();

    // Removes every private folder in the application folder that no running program holds.
    static void removeStale(const QString& applicationFolder);
    // The private folders' names: this, then six random characters.
    static QString namePrefix() { return QStringLiteral("TempPackage."); }

private:
    void release();

    QString m_applicationFolder;
    QString m_path;
    int m_lockFd = -1;
};
