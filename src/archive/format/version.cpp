#include "archive/format/version.h"

namespace lumex {

const char kVersion[] = "1.0";

}  // namespace lumex
