// Placeholder: the model is filled in by its own change.
#include "model/contexts/word_model.h"

namespace lumex {

WordModel::WordModel() = default;
WordModel::~WordModel() = default;
void WordModel::addInputs(NeuralMixer&, uint32_t) {}

}  // namespace lumex
