// lumex as a library: one Archiver makes, extracts, lists or tests one
// archive. It owns everything of its run (the options, the model, the text
// transform, the archive stream and its checksums); nothing is shared with
// other runs, so several Archivers can run one after the other or at the
// same time on different threads, each giving the bytes a separate run of
// the program gives.
//
// What all runs of a process do share: the working directory (relative
// names are read and extracted there, and the training file is looked for
// there first), standard output and the error stream (the messages of runs
// at the same time interleave there), and the process's end: a model table
// that cannot be allocated ends the process with "Out of memory".
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lumex {

enum class ArchiveMode {
  kAuto,     // extract (or compare) when the archive exists, else create it
  kCreate,   // create; an archive that exists already is an error
  kExtract,  // extract, or compare where a file of the stored name exists
  kList,     // print the stored names and sizes without decoding anything
  kTest,     // decode every file and verify it; no file is written
};

struct ArchiveOptions {
  ArchiveMode mode = ArchiveMode::kAuto;
  int level = 4;        // 0..9, for an archive being created
  std::string archive;  // the archive's name
  // Create: the files and folders to store. When empty, the names are read
  // from nameInput, one per line, up to an empty line (none when it is
  // null). In the other modes they are not used, and the run says so.
  std::vector<std::string> names;
  FILE* nameInput = stdin;
};

class ArchiveRun;

class Archiver {
 public:
  explicit Archiver(ArchiveOptions options);
  ~Archiver();
  Archiver(Archiver&&) noexcept;
  Archiver& operator=(Archiver&&) noexcept;
  Archiver(const Archiver&) = delete;
  Archiver& operator=(const Archiver&) = delete;

  // Does the run, once (a second call returns 1 and does nothing). The
  // exit status of the program: 0 when every file was stored, extracted,
  // compared identical, listed or verified, 1 after any reported fault.
  int run();

 private:
  std::unique_ptr<ArchiveRun> run_;
};

// The whole program on a command line (argv[0] is the program's name):
// usage, help and version, the options, then one Archiver run. Returns the
// exit status: 1 also when standard output could not be written.
int runArchiver(int argc, char** argv);
// Flushes standard output; false, with a message, when anything written to
// it was lost.
bool closeStandardOutput();

}  // namespace lumex
