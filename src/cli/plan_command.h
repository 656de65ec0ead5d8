// lumex --plan [-LEVEL] [--segment-size=SIZE] NAMES... > PLAN: the plan of
// the segmented archive a create run at that level and segment size would
// write of those names, as text on standard output (archive/plan/
// archive_plan.h), for runs that code its segments as separate jobs.
#pragma once

namespace lumex {

// True when the options of the command line (the words before the first
// other word or "--") include --plan.
bool asksForPlan(int argc, char** argv);

// Reads the command line of --plan, writes the plan to standard output and
// returns the exit status: 0 with the plan written, 1 after a message (a
// bad command line, no plan made, or names left out: the plan is written
// without them then, as a create writes its archive without them).
int runPlanCommand(int argc, char** argv);

}  // namespace lumex
