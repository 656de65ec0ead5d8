// Placeholder: the model is filled in by its own change.
#include "model/contexts/low_order_model.h"

namespace lumex {

LowOrderModel::LowOrderModel() = default;
LowOrderModel::~LowOrderModel() = default;
void LowOrderModel::addInputs(NeuralMixer&) {}

}  // namespace lumex
