#pragma once

class QFile;

// Keeps other processes (and other opens in this one) away from a file we write, as a file
// opened without sharing would: an exclusive lock that is taken at once or not at all. The lock
// goes with the open file and ends when it is closed.
class FileLock {
public:
    static bool tryLockExclusive(QFile& file);
};
