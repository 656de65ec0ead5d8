// The program: the command line read into options, then one run.
#include <csignal>
#include <new>

#include "coding/numeric.h"
#include "lumex.h"

int main(int argc, char** argv) {
  // A closed pipe and the file size limit make writes fail (EPIPE, EFBIG)
  // instead of ending the process: the run then reports the error and
  // removes what it had not finished, as for a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Any allocation that cannot be met ends the run like a model table's.
  std::set_new_handler([] { lumex::outOfMemory(); });
  return lumex::runArchiver(argc, argv);
}
