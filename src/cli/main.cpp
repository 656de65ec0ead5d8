// The program: signal handlers, then the command line read into options
// and one run.
#include <unistd.h>

#include <cstdio>

#include "cli/program.h"

int main(int argc, char** argv) {
  // In a pipe or a file each line goes out as it ends, so that a log shows
  // every file's line when it is done and an interrupted run loses none.
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  lumex::installSignalHandlers();
  return lumex::runProgram(argc, argv);
}
