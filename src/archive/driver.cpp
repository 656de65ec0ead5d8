#include "archive/driver.h"

namespace lumex {

int runArchiver(int, char**) { return 0; }

}  // namespace lumex
