// The commands that make a segmented archive as separate jobs:
//   lumex --plan [-LEVEL] [--segment-size=SIZE] NAMES... > PLAN
//   lumex --segment=K PLAN OUT
//   lumex --join PLAN ARCHIVE SEGMENTS...
// (the library's planArchive, writePlannedSegment and joinSegments).
#pragma once

namespace lumex {

// True when the options of the command line (the words before the first
// other word or "--") include --plan, --segment=K or --join.
bool asksForPlan(int argc, char** argv);

// Reads the command line of one of them, runs it and returns the exit
// status: 0 when it did everything, 1 after a message (a bad command line,
// or a run that failed; --plan writes the plan without names left out, as
// a create writes its archive without them, and still returns 1).
int runPlanCommand(int argc, char** argv);

}  // namespace lumex
