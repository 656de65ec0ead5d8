// Facts of the library that the program shows: limits, the usage text's
// memory figures, and names made safe for a terminal.
#include "archive/segmented/segment_plan.h"
#include "common/printable_name.h"
#include "lumex.h"
#include "model/model_sizes.h"

namespace lumex {

uint64_t maxSegmentSize() { return kMaxSegmentSize; }

int usageMegabytes(int level) {
  if (level < 1 || level > 8) return 0;
  return model_sizes::kUsageMegabytes[level];
}

std::string printableFileName(const std::string& name) { return printableName(name); }

}  // namespace lumex
