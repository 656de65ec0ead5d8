// Modes, times, folders and symbolic links: a tree archived and extracted
// comes back as tar (pax format, which keeps nanoseconds) restores it; the
// folders' and links' names are refused as the files' are; entries an
// archive cannot hold are left out with a warning; a damaged record of
// them is refused before anything is written; segmented archives keep
// them too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/format/archive_trailer.h"
#include "archive/files/memory_files.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

// 2001-02-03 04:05:06.123456789 and a time before 1970.
constexpr timespec kOld = {981173106, 123456789};
constexpr timespec kBefore1970 = {-86400 * 365, 5};

void setTime(const std::string& path, const timespec& t) {
  const timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every entry below root, one line each, sorted: kind, permission bits,
// modification time to the nanosecond, and the contents of a file or the
// target of a link.
std::vector<std::string> describe(const std::string& root, const std::string& prefix = "") {
  std::vector<std::string> out;
  DIR* d = opendir((root + "/" + prefix).c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix + name;
    const std::string path = root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char line[128];
    std::snprintf(line, sizeof line, " %04o %lld.%09ld ", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      // A link's own bits mean nothing on Linux.
      std::snprintf(line, sizeof line, " %lld.%09ld ", static_cast<long long>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec);
      out.push_back("l " + rel + line + "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back("d " + rel + line);
      for (const std::string& below : describe(root, rel + "/")) out.push_back(below);
    } else {
      out.push_back("f " + rel + line + readFile(path));
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The tree of the tests, below dir/tree: files of several modes (an
// executable, a setuid one, one of the owner only), an empty folder, a
// setgid folder, a folder without write permission for anyone, links with a
// relative, an absolute and a dangling target, old times everywhere.
void makeTree(const ScratchDir& dir) {
  const std::string t = dir / "tree";
  for (const char* folder : {"", "/bin", "/empty", "/shared", "/shared/deep", "/locked"}) {
    ASSERT_EQ(mkdir((t + folder).c_str(), 0755), 0) << folder;
  }
  dir.write("tree/readme.txt", "Plain text, kept with its time.\n");
  dir.write("tree/bin/run.sh", "#!/bin/sh\necho run\n");
  dir.write("tree/bin/tool", "MZ tool bytes");
  dir.write("tree/shared/deep/notes.txt", "notes in a setgid folder\n");
  dir.write("tree/shared/private.txt", "owner only\n");
  dir.write("tree/locked/inside.txt", "in a folder no one may write to\n");
  ASSERT_EQ(chmod((t + "/bin/run.sh").c_str(), 0755), 0);
  ASSERT_EQ(chmod((t + "/bin/tool").c_str(), 04755), 0);
  ASSERT_EQ(chmod((t + "/shared/private.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod((t + "/shared").c_str(), 02775), 0);
  ASSERT_EQ(chmod((t + "/empty").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../readme.txt", (t + "/bin/readme").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", (t + "/absolute").c_str()), 0);
  ASSERT_EQ(symlink("missing/nowhere", (t + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("deep", (t + "/shared/to-deep").c_str()), 0);
  for (const char* entry : {"/readme.txt", "/bin/run.sh", "/bin/tool", "/bin/readme", "/absolute", "/dangling",
                            "/shared/to-deep", "/shared/deep/notes.txt", "/shared/private.txt",
                            "/locked/inside.txt", "/shared/deep", "/shared", "/bin", "/empty"}) {
    setTime(t + entry, kOld);
  }
  setTime(t + "/dangling", kBefore1970);
  ASSERT_EQ(chmod((t + "/locked").c_str(), 0555), 0);
  setTime(t + "/locked", kOld);
  setTime(t, kOld);
}

// What tar restores of the tree, extracted in a fresh folder.
std::vector<std::string> restoredByTar(const ScratchDir& from) {
  ScratchDir to;
  const std::string command = "cd '" + from.path() + "' && tar --format=posix -cf '" + to.path() +
                              "/t.tar' tree && cd '" + to.path() + "' && tar -xf t.tar";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return describe(to / "tree");
}

// The archive with its checksum record changed by edit and written back
// (the footer made to fit): the header's checksum still holds.
std::string withRecord(const std::string& archive, const std::function<void(lumex::ArchiveChecksums&)>& edit) {
  FILE* f = lumex::memoryFile(archive);
  lumex::ArchiveChecksums c;
  int64_t start = -1;
  int version = 0;
  const size_t dataStart = archive.find('\x1a') + 1;
  EXPECT_EQ(lumex::readTrailer(f, static_cast<int64_t>(dataStart), c, start, version), lumex::TrailerStatus::kFound);
  std::fclose(f);
  edit(c);
  FILE* out = lumex::memoryFile(std::string());
  lumex::writeTrailer(out, c);
  std::string trailer;
  EXPECT_TRUE(lumex::readAll(out, trailer));
  std::fclose(out);
  return archive.substr(0, static_cast<size_t>(start)) + trailer;
}

class TreeRoundTrip : public ::testing::TestWithParam<const char*> {};

// As root, as these tests run, tar restores modes whole (setuid and setgid
// included); lumex does the same.
TEST_P(TreeRoundTrip, ModesTimesFoldersAndLinksComeBackAsTarRestoresThem) {
  ArchiveDir dir;
  makeTree(dir);
  const std::vector<std::string> original = describe(dir / "tree");
  RunResult r = run(dir.path(), {GetParam(), "OUT", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> restored = describe(restore / "tree");
  EXPECT_EQ(restored, original);
  if (geteuid() == 0) {
    EXPECT_EQ(restored, restoredByTar(dir));
  }
  struct stat st;
  ASSERT_EQ(lstat((restore / "tree").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kOld.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, kOld.tv_nsec);

  // A second run finds everything in place: compared, links and folders
  // left as they are, nothing changed.
  r = run(restore.path(), {"OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fileLines(r.out).find("extracted"), std::string::npos) << r.out;
  EXPECT_EQ(describe(restore / "tree"), original);

  // -t checks everything, writes nothing.
  ArchiveDir tested;
  copyFile(dir / "OUT", tested / "OUT");
  r = run(tested.path(), {"-t", "OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(tested.exists("tree"));
}

INSTANTIATE_TEST_SUITE_P(Levels, TreeRoundTrip, ::testing::Values("-0", "-4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("level") + (info.param + 1);
                         });

// A user's extraction loses the umask's bits and setuid, setgid and sticky,
// as tar's does without -p.
TEST(TreeAsUser, ModesLoseTheUmaskAndSpecialBitsAsTarGivesThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ArchiveDir dir;
  makeTree(dir);
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "tree"}).status, 0);
  ArchiveDir restore, byTar;
  copyFile(dir / "OUT", restore / "OUT");
  chmod((restore / "to_train_models.dic").c_str(), 0644);
  RunOptions asUser;
  asUser.inChild = [] {
    umask(027);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
  };
  const RunResult r = run(restore.path(), {"OUT"}, asUser);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string command = "cd '" + dir.path() + "' && tar --format=posix -cf '" + byTar.path() +
                              "/t.tar' tree && cd '" + byTar.path() +
                              "' && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'umask 027; tar -xf t.tar'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<std::string> restored = describe(restore / "tree");
  EXPECT_EQ(restored, describe(byTar / "tree"));
  EXPECT_NE(std::find(restored.begin(), restored.end(),
                      "f bin/tool 0750 " + std::to_string(kOld.tv_sec) + ".123456789 MZ tool bytes"),
            restored.end());
}

// The listing: per file mode, time and size, then folders and links.
TEST(TreeListing, ModeTimeSizeAndLinkTargets) {
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "t").c_str(), 0750), 0);
  ASSERT_EQ(mkdir((dir / "t/e").c_str(), 0700), 0);
  dir.write("t/x.exe", "MZ");
  ASSERT_EQ(chmod((dir / "t/x.exe").c_str(), 04711), 0);
  ASSERT_EQ(symlink("x.exe", (dir / "t/l").c_str()), 0);
  for (const char* e : {"t/x.exe", "t/l", "t/e", "t"}) setTime(dir / e, kOld);
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "t"}).status, 0);
  const RunResult r = run(dir.path(), {"-l", "OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string size = std::to_string(readFile(dir / "OUT").size());
  EXPECT_EQ(r.out,
            "OUT: level 0, checksums stored\n"
            "-rws--x--x 2001-02-03 04:05:06 2\texe\tt/x.exe\n"
            "drwxr-x--- 2001-02-03 04:05:06 0\tfolder\tt/\n"
            "drwx------ 2001-02-03 04:05:06 0\tfolder\tt/e/\n"
            "lrwxrwxrwx 2001-02-03 04:05:06 0\tlink\tt/l -> x.exe\n"
            "1 file, 2 bytes, archive " + size + " bytes\n");
}

// Links and folders whose names extraction refuses, as it refuses files':
// each case has its message and exit 1, nothing is made outside, -t fails
// with the same words, and the archive's files are still extracted.
TEST(RefusedEntries, EscapingOrCollidingNamesAreRefused) {
  ArchiveDir dir;
  dir.write("a.txt", "some text for the archive\n");
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "a.txt"}).status, 0);
  const std::string archive = readFile(dir / "OUT");
  struct Case {
    const char* what;
    std::function<void(lumex::WalkEntries&)> add;
    std::function<void(const ScratchDir&)> before;  // what the folder holds before extraction
    const char* err;
  } cases[] = {
      {"escaping link", [](lumex::WalkEntries& e) { e.links.push_back({"../up", "x", {}}); }, nullptr,
       "../up: refused, a '..' component leads outside the working directory\n"},
      {"absolute link name", [](lumex::WalkEntries& e) { e.links.push_back({"/tmp/lumex-abs", "x", {}}); }, nullptr,
       "/tmp/lumex-abs: refused, an absolute name leads outside the working directory\n"},
      {"link named as a file", [](lumex::WalkEntries& e) { e.links.push_back({"a.txt", "/etc/passwd", {}}); },
       nullptr, "a.txt: refused, another entry of the archive has this name\n"},
      {"link below a file", [](lumex::WalkEntries& e) { e.links.push_back({"a.txt/l", "x", {}}); }, nullptr,
       "a.txt/l: refused, a file of the archive stands where this name needs a folder\n"},
      {"two links of one name",
       [](lumex::WalkEntries& e) {
         e.links.push_back({"l", "x", {}});
         e.links.push_back({"l", "y", {}});
       },
       nullptr, "l: refused, another entry of the archive has this name\n"},
      {"link through a link",
       [](lumex::WalkEntries& e) {
         e.links.push_back({"out", "/tmp", {}});
         e.links.push_back({"out/lumex-through", "x", {}});
       },
       nullptr, "out/lumex-through: refused, a file of the archive stands where this name needs a folder\n"},
      {"folder named as a file", [](lumex::WalkEntries& e) { e.folders.push_back({"a.txt", {0755, {}}}); }, nullptr,
       "a.txt: refused, a file of the archive stands where this name needs a folder\n"},
      {"escaping folder", [](lumex::WalkEntries& e) { e.folders.push_back({"d/../../x", {0755, {}}}); }, nullptr,
       "d/../../x: refused, a '..' component leads outside the working directory\n"},
      {"file present where the link goes", [](lumex::WalkEntries& e) { e.links.push_back({"here", "x", {}}); },
       [](const ScratchDir& d) { d.write("here", "mine"); },
       "here: refused, an entry of this name exists and is not this link\n"},
      {"planted link in the way",
       [](lumex::WalkEntries& e) { e.links.push_back({"planted/lumex-planted", "x", {}}); },
       [](const ScratchDir& d) { ASSERT_EQ(symlink("/tmp", (d / "planted").c_str()), 0); },
       "planted/lumex-planted: refused, a symbolic link in the way is not followed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string changed = withRecord(archive, [&](lumex::ArchiveChecksums& x) { c.add(x.metadata.entries); });
    ArchiveDir restore;
    restore.write("OUT", changed);
    if (c.before) c.before(restore);
    RunResult r = run(restore.path(), {"OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(restore.read("a.txt"), "some text for the archive\n");
    EXPECT_FALSE(fileExists("/tmp/lumex-abs") || fileExists("/tmp/lumex-through") || fileExists("/tmp/lumex-planted"));
    if (c.before) continue;  // -t looks at the archive only
    ArchiveDir tested;
    tested.write("OUT", changed);
    r = run(tested.path(), {"-t", "OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    struct stat st;
    for (const char* name : {"a.txt", "l", "out", "up"}) EXPECT_NE(lstat((tested / name).c_str(), &st), 0) << name;
  }
}

// FIFOs and sockets cannot be stored: a warning each, the rest of the
// folder is archived, and the run exits 0.
TEST(TreeWalk, FifosAndSocketsAreLeftOutWithAWarning) {
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
  dir.write("t/a.txt", "kept\n");
  ASSERT_EQ(mkfifo((dir / "t/pipe").c_str(), 0644), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "t/sock";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const RunResult r = run(dir.path(), {"-0", "OUT", "t"});
  close(s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "t/pipe: a FIFO, left out\nt/sock: a socket, left out\n");
  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  EXPECT_EQ(run(restore.path(), {"OUT"}).status, 0);
  EXPECT_EQ(restore.read("t/a.txt"), "kept\n");
  EXPECT_FALSE(restore.exists("t/pipe"));
}

// A record whose checksum holds but whose metadata does not read (a mode
// outside the permission bits, a count larger than the record) is refused
// before anything is written, and a bit flipped in the metadata is caught
// by the record's checksum.
TEST(DamagedMetadata, IsRefusedBeforeAnythingIsWritten) {
  ArchiveDir dir;
  makeTree(dir);
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "tree"}).status, 0);
  const std::string archive = readFile(dir / "OUT");
  const Trailer t = readTrailer(archive);
  ASSERT_TRUE(t.wellFormed);
  ASSERT_EQ(t.version, 4);
  ASSERT_FALSE(t.folders.empty());
  const size_t recordStart = t.start + 4, metadata = recordStart + t.metadataAt;
  auto refit = [&](std::string bytes) {
    // The footer's checksum over the changed record.
    const size_t length = bytes.size() - 20 - recordStart;
    const uint64_t sum = checksumOf(bytes.substr(recordStart, length + 4));
    for (int i = 0; i < 8; i++) bytes[bytes.size() - 16 + i] = static_cast<char>(sum >> (56 - 8 * i));
    return bytes;
  };
  std::string badMode = archive, hugeCount = archive, flipped = archive;
  badMode[metadata] = '\x10';  // the first file's mode: 0x10xx, past 07777
  // The folders' count, after the files' entries: far more than the record holds.
  size_t folderCount = metadata;
  for (const Trailer::FileMeta& m : t.fileMeta) folderCount += 14 + 10 + m.owner.user.size() + m.owner.group.size() + 4;
  for (int i = 0; i < 4; i++) hugeCount[folderCount + i] = '\xff';
  flipped[metadata + 5] ^= 0x20;
  for (const std::string& damaged : {refit(badMode), refit(hugeCount), flipped}) {
    ArchiveDir restore;
    restore.write("OUT", damaged);
    const RunResult r = run(restore.path(), {"OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "OUT: the archive's checksum record is damaged; nothing is extracted\n");
    EXPECT_FALSE(restore.exists("tree"));
  }
}

// An archive of segments keeps the same metadata in its index.
TEST(SegmentedTree, ModesTimesFoldersAndLinksSurviveSegments) {
  ArchiveDir dir;
  makeTree(dir);
  std::string big;
  for (int i = 0; i < 3000; i++) big += "line " + std::to_string(i) + " of a file cut into pieces\n";
  dir.write("tree/big.txt", big);
  ASSERT_EQ(chmod((dir / "tree/big.txt").c_str(), 0640), 0);
  setTime(dir / "tree/big.txt", kOld);
  setTime(dir / "tree", kOld);
  const std::vector<std::string> original = describe(dir / "tree");
  RunResult r = run(dir.path(), {"-0", "-T", "2", "--segment-size=20000", "OUT", "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find(" segments on "), std::string::npos) << r.out;
  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  r = run(restore.path(), {"OUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(describe(restore / "tree"), original);
  r = run(dir.path(), {"-l", "OUT"});
  EXPECT_NE(r.out.find("-rw-r----- 2001-02-03 04:05:06 " + std::to_string(big.size()) + "\t"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\tlink\ttree/dangling -> missing/nowhere\n"), std::string::npos) << r.out;
}

}  // namespace
