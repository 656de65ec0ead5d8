// The transform context of a run.
#include "transform/word_transform.h"

#include <utility>

#include "transform/dictionary_discovery.h"

namespace lumex {

Transform::Transform(std::string directory) : directory_(std::move(directory)) {}

Transform::Transform() : Transform(dictionaryDirectory()) {}

}  // namespace lumex
