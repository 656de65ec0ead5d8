#include "coding/model_state.h"

namespace lumex {

ModelState modelState;

}  // namespace lumex
