// The whole run of the program, from the command line to the statistics line.
#pragma once

namespace lumex {

int runArchiver(int argc, char** argv);

}  // namespace lumex
