#pragma once

#include "core/OperatorMessages.h"

#include <functional>

class Station;

// What a run without a window does first, as the main frame's start-up does: the station lock
// (before anything beside the executable is read or written, so a second copy ends at once), the
// instance-parameter library with its block, then the log. The headless run and the service share
// it.
namespace StationStartup {

// False when the station cannot be used: *status is the exit status, *refusal what to tell.
// writeErr gets what the person should read though the start goes on (a log that cannot open).
bool open(Station& station, int* status, OperatorMessage* refusal, const std::function<void(const QString&)>& writeErr);

} // namespace StationStartup
