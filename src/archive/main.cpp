// The program: the command line read into options, then one run.
#include <new>

#include "coding/numeric.h"
#include "lumex.h"

int main(int argc, char** argv) {
  // Any allocation that cannot be met ends the run like a model table's.
  std::set_new_handler([] { lumex::outOfMemory(); });
  return lumex::runArchiver(argc, argv);
}
