// The program: signal handlers, then the command line read into options
// and one run.
#include "cli/program.h"

int main(int argc, char** argv) {
  lumex::installSignalHandlers();
  return lumex::runProgram(argc, argv);
}
