// The one place that decides how a file's bytes are prepared for coding.
#pragma once

#include "archive/filter.h"

namespace lumex {

class ModelCoder;

// Examination (name given): sets wordTransform.filterType and, for a file
// that is not an executable, runs the text analysis.
// Construction (coder given): returns a new Filter for the current
// filterType, owned by the caller; none when no coder is given.
Filter* createFilter(const char* name, ModelCoder* coder);

}  // namespace lumex
