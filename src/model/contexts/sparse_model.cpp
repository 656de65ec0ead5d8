// Placeholder: the model is filled in by its own change.
#include "model/contexts/sparse_model.h"

namespace lumex {

SparseModel::SparseModel() = default;
SparseModel::~SparseModel() = default;
void SparseModel::addInputs(NeuralMixer&, uint32_t, const WordModel&) {}

}  // namespace lumex
