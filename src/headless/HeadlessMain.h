#pragma once

// The entry point of the command line (help, version, a run without a window). It makes its own
// QCoreApplication: no GUI platform plugin is loaded, so no display is needed.
namespace HeadlessMain {
int run(int argc, char** argv);
}
