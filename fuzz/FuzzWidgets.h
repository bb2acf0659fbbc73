#pragma once

// What the fuzz bodies share: a work folder for their files and, for bodies that build widgets,
// one headless application with a message service that answers every box at once.

#include <QString>

// A file of that name in a folder of this process (memory-backed when the machine offers it).
QString fuzzWorkFile(const QString& name);

// Creates the application once, unless one exists (the regression test brings its own).
void ensureFuzzApplication();
