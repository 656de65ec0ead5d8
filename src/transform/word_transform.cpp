#include "transform/word_transform.h"

namespace lumex {

WordTransform wordTransform;

}  // namespace lumex
