// The whole run of the program, from the command line to the statistics
// line: runArchiver, declared with the library's API.
#pragma once

#include "lumex.h"
