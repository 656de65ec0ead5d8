// How a failure ends a run without ending the process: where the run
// cannot go on, the message is printed and RunFailure is thrown; the run's
// objects clean up on the way out (the archive being created is removed,
// a file being extracted too) and the run returns status 1.
#pragma once

namespace lumex {

struct RunFailure {};

[[noreturn]] inline void failRun() { throw RunFailure(); }

}  // namespace lumex
