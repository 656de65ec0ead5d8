// Low-order model (levels 4 to 9): short contexts in five small tables.
#pragma once

#include <cstdint>

namespace lumex {

class NeuralMixer;

class LowOrderModel {
 public:
  LowOrderModel();
  ~LowOrderModel();
  // Once per bit, last of all models: adds 85 inputs.
  void addInputs(NeuralMixer& mixer);
};

}  // namespace lumex
