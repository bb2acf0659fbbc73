#pragma once

#include <QFile>

// Opens files the program keeps beside itself only when they are plain files. A FIFO (or a
// device) put in place of the settings file or the log would otherwise block the open, or the
// first read, until some other process answers, and hang the start-up where no signal handler
// runs. The open itself never waits: it is made non-blocking, then the file's type is checked.
namespace RegularFile {

enum class Opened {
    Ok,
    Missing,    // no file of that name (reading only)
    NotRegular, // a folder, FIFO, socket or device
    Failed,     // the system refused the open (rights, a read-only folder)
};

// Opens an existing file for reading.
Opened openForReading(QFile& file, const QString& path);
// Opens for appending, creating a missing file with the usual rights.
Opened openForAppending(QFile& file, const QString& path, QIODevice::OpenMode extraMode = {});
// What lies at path, without opening it: Missing, Ok for a plain file (links followed), or
// NotRegular.
Opened kindOf(const QString& path);

} // namespace RegularFile
