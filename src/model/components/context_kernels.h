// The per-bit kernels of the hashed context table that work on every
// context of one table at once, in a portable scalar form and an AVX2 form
// that gives identical results (chosen at run time).
#pragma once

#include <cstdint>

namespace lumex {

// The bit-history maps of one table's contexts, side by side: context i's
// 256 probabilities (scale 65536) start at probabilities + 256 * i, and
// lastStates[i] is the state it trained last. Both arrays are padded to a
// multiple of kLanes contexts (plus a few entries), so that a full group
// of lanes may read and write them.
struct MapBank {
  static constexpr int kLanes = 8;
  uint16_t* probabilities;
  uint32_t* lastStates;
};

// The state inputs of count contexts through their maps: for each context
// i, train the entry of lastStates[i] towards target at rateShift, make
// states[i] the last state and turn its probability p (the trained value
// when the state is the same) into the context's inputs at out + stride * i:
// the run input runs[i], st = logit(p >> 4) >> 2, (stride 6 only) the centred
// 2 * (p >> 8) - 255, st signed by the state's kind, and the two inputs of a
// deterministic state. states and runs are readable up to count rounded up
// to kLanes. Returns how many states are nonzero.
struct MapJob {
  const uint8_t* states;
  const int16_t* runs;
  int count;
  int32_t target;
  int rateShift;
};

int mapInputs5Scalar(const MapJob& job, MapBank bank, int16_t* out);
int mapInputs6Scalar(const MapJob& job, MapBank bank, int16_t* out);
int mapInputs5Avx2(const MapJob& job, MapBank bank, int16_t* out);
int mapInputs6Avx2(const MapJob& job, MapBank bank, int16_t* out);

// Whether this CPU runs the AVX2 kernels (detected once).
bool tableKernelsHaveAvx2();

}  // namespace lumex
