// What tar keeps besides modes and times: owners and groups (restored as
// root, by name where the name exists here, else by id), hard links among
// the stored names, a symbolic link named on the command line (stored as a
// link unless --dereference), and compare and --force on the metadata.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/format/archive_trailer.h"
#include "archive/format/content_checksum.h"
#include "archive/segmented/segmented_archive.h"
#include "test_support.h"

using namespace lumex_test;

namespace {

struct stat statOf(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// The archive with its record's metadata changed through the library's
// codec (footer made to fit).
std::string withMetadataChanged(const std::string& a, const std::function<void(lumex::ArchiveMetadata&)>& change) {
  lumex::ArchiveChecksums checksums;
  int64_t start = 0;
  int version = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
  EXPECT_EQ(lumex::readTrailer(bytes, a.size(), 0, checksums, start, version), lumex::TrailerStatus::kFound);
  change(checksums.metadata);
  return a.substr(0, static_cast<size_t>(start)) + lumex::trailerBytes(checksums);
}

std::string someText(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; i++) text += "Line " + std::to_string(i) + " of the text, with some words in it.\n";
  return text;
}

#define NEEDS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "owners are restored only by root"

// Each case: the owner the file has when stored, what the record is changed
// to say, and the owner extraction gives it (the name wins over the id
// where this system knows the name).
TEST(Owners, ComeBackAsRootByNameElseById) {
  NEEDS_ROOT();
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    std::function<void(lumex::EntryOwner&)> change;
    uid_t wantUid;
    gid_t wantGid;
    const char* listed;
  } cases[] = {
      {"ids without names", 4242, 4343, nullptr, 4242, 4343, "4242/4343 "},
      {"root by name", 0, 0, nullptr, 0, 0, "root/root "},
      {"a known name over another id", 4242, 4343,
       [](lumex::EntryOwner& o) {
         o.user = "root";
         o.group = "root";
       },
       0, 0, "root/root "},
      {"an unknown name: the id", 0, 0,
       [](lumex::EntryOwner& o) {
         o.uid = 4444;
         o.user = "no-such-user-here";
       },
       4444, 0, "no-such-user-here/root "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveDir dir;
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    dir.write("t/a.txt", "owned\n");
    ASSERT_EQ(symlink("a.txt", (dir / "t/l").c_str()), 0);
    ASSERT_EQ(lchown((dir / "t/a.txt").c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(lchown((dir / "t/l").c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chown((dir / "t").c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(run(dir.path(), {"-1", "OUT", "t"}).status, 0);
    std::string archive = dir.read("OUT");
    if (c.change) {
      archive = withMetadataChanged(archive, [&](lumex::ArchiveMetadata& m) {
        for (lumex::FileMetadata& f : m.files) c.change(f.owner);
        for (lumex::FolderEntry& f : m.entries.folders) c.change(f.metadata.owner);
        for (lumex::LinkEntry& l : m.entries.links) c.change(l.owner);
      });
    }
    ArchiveDir restore;
    restore.write("OUT", archive);
    const RunResult list = run(restore.path(), {"-l", "-v", "OUT"});
    EXPECT_NE(list.out.find(std::string("-rw-r--r-- ") + c.listed), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(std::string("lrwxrwxrwx ") + c.listed), std::string::npos) << list.out;
    const RunResult r = run(restore.path(), {"OUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"t", "t/a.txt", "t/l"}) {
      const struct stat st = statOf(restore / name);
      EXPECT_EQ(st.st_uid, c.wantUid) << name;
      EXPECT_EQ(st.st_gid, c.wantGid) << name;
    }
  }
}

// The segmented archive keeps them in its index, with the same rule.
TEST(Owners, SurviveSegments) {
  NEEDS_ROOT();
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
  dir.write("t/big.txt", someText(1500));
  ASSERT_EQ(chown((dir / "t/big.txt").c_str(), 4242, 4343), 0);
  const RunResult made = run(dir.path(), {"-0", "-T", "2", "--segment-size=20000", "OUT", "t"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(dir.read("OUT").rfind("lumex segments 2\r\n", 0), 0u);
  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  EXPECT_NE(run(restore.path(), {"-l", "-v", "OUT"}).out.find("-rw-r--r-- 4242/4343 "), std::string::npos);
  ASSERT_EQ(run(restore.path(), {"OUT"}).status, 0);
  EXPECT_EQ(statOf(restore / "t/big.txt").st_uid, 4242u);
  EXPECT_EQ(statOf(restore / "t/big.txt").st_gid, 4343u);
}

// An addition keeps the owners of what the archive held and records those
// of the files it adds, into a container or a single-stream archive made
// one; the single stream's hard links become files of their own there.
TEST(Owners, SurviveAnAddition) {
  NEEDS_ROOT();
  for (const std::vector<std::string> made :
       {std::vector<std::string>{"-0", "-T", "2", "--segment-size=20000", "OUT", "t"},
        std::vector<std::string>{"-0", "OUT", "t"}}) {
    ArchiveDir dir;
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    dir.write("t/big.txt", someText(1500));
    ASSERT_EQ(link((dir / "t/big.txt").c_str(), (dir / "t/same.txt").c_str()), 0);
    ASSERT_EQ(chown((dir / "t/big.txt").c_str(), 4242, 4343), 0);
    dir.write("new.txt", "added later\n");
    ASSERT_EQ(chown((dir / "new.txt").c_str(), 4444, 4545), 0);
    ASSERT_EQ(run(dir.path(), made).status, 0);
    const RunResult added = run(dir.path(), {"--append", "OUT", "new.txt"});
    ASSERT_EQ(added.status, 0) << added.err;
    ArchiveDir restore;
    copyFile(dir / "OUT", restore / "OUT");
    const std::string listing = run(restore.path(), {"-l", "-v", "OUT"}).out;
    EXPECT_NE(listing.find("-rw-r--r-- 4242/4343 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("-rw-r--r-- 4444/4545 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("\taddition 2\tnew.txt\n"), std::string::npos) << listing;
    const RunResult r = run(restore.path(), {"OUT"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(statOf(restore / "t/same.txt").st_uid, 4242u);
    EXPECT_EQ(restore.read("t/same.txt"), dir.read("t/big.txt"));
    EXPECT_EQ(statOf(restore / "new.txt").st_gid, 4545u);
  }
}

// A run that is not root leaves the owners to the system: its own.
TEST(Owners, AreNotRestoredByAUser) {
  NEEDS_ROOT();
  ArchiveDir dir;
  dir.write("a.txt", "owned\n");
  ASSERT_EQ(chown((dir / "a.txt").c_str(), 4242, 4343), 0);
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "a.txt"}).status, 0);
  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  ASSERT_EQ(chown(restore.path().c_str(), 65534, 65534), 0);
  RunOptions asNobody;
  asNobody.inChild = [] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
  };
  const RunResult r = run(restore.path(), {"OUT"}, asNobody);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(statOf(restore / "a.txt").st_uid, 65534u);
}

// Names of one file: the later ones marked in the record and restored as
// links of the first; chosen without the first, a later one is a file of
// its own. In a single-stream archive the bytes are coded for each name.
TEST(HardLinks, ComeBackAsHardLinks) {
  ArchiveDir dir;
  ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
  dir.write("t/a.txt", someText(100));
  dir.write("t/other.txt", "another file\n");
  ASSERT_EQ(link((dir / "t/a.txt").c_str(), (dir / "t/b.txt").c_str()), 0);
  ASSERT_EQ(link((dir / "t/a.txt").c_str(), (dir / "t/c.txt").c_str()), 0);
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "t"}).status, 0);
  const Trailer t = readTrailer(dir.read("OUT"));
  ASSERT_EQ(t.fileMeta.size(), 4u);
  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  const RunResult list = run(restore.path(), {"-l", "-v", "OUT"});
  EXPECT_NE(list.out.find("\tt/b.txt link to t/a.txt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\tt/c.txt link to t/a.txt\n"), std::string::npos) << list.out;
  RunResult r = run(restore.path(), {"OUT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("t/b.txt: extracted as a hard link\n"), std::string::npos) << r.out;
  const struct stat a = statOf(restore / "t/a.txt");
  EXPECT_EQ(a.st_nlink, 3u);
  EXPECT_EQ(statOf(restore / "t/b.txt").st_ino, a.st_ino);
  EXPECT_EQ(statOf(restore / "t/c.txt").st_ino, a.st_ino);
  EXPECT_EQ(statOf(restore / "t/other.txt").st_nlink, 1u);

  ArchiveDir chosen;
  copyFile(dir / "OUT", chosen / "OUT");
  r = run(chosen.path(), {"OUT", "t/c.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(chosen.read("t/c.txt"), dir.read("t/a.txt"));
  EXPECT_EQ(statOf(chosen / "t/c.txt").st_nlink, 1u);
  EXPECT_FALSE(chosen.exists("t/a.txt"));
}

// A link named to store is a link, as tar stores it; --dereference stores
// what it points to, as tar -h.
TEST(NamedLink, IsStoredAsALinkUnlessDereferenced) {
  ArchiveDir dir;
  dir.write("a.txt", "the target\n");
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  dir.write("d/in.txt", "inside\n");
  ASSERT_EQ(symlink("a.txt", (dir / "l").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir / "dl").c_str()), 0);
  ASSERT_EQ(run(dir.path(), {"-1", "OUT", "l", "dl"}).status, 0);
  ASSERT_EQ(run(dir.path(), {"-1", "--dereference", "DEREF", "l", "dl"}).status, 0);

  ArchiveDir restore;
  copyFile(dir / "OUT", restore / "OUT");
  copyFile(dir / "DEREF", restore / "DEREF");
  const RunResult list = run(restore.path(), {"-l", "OUT"});
  EXPECT_NE(list.out.find("\tlink\tl -> a.txt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\tlink\tdl -> d\n"), std::string::npos) << list.out;
  ASSERT_EQ(run(restore.path(), {"OUT"}).status, 0);
  EXPECT_TRUE(S_ISLNK(statOf(restore / "l").st_mode));
  EXPECT_TRUE(S_ISLNK(statOf(restore / "dl").st_mode));

  ArchiveDir followed;
  copyFile(dir / "DEREF", followed / "DEREF");
  ASSERT_EQ(run(followed.path(), {"DEREF"}).status, 0);
  EXPECT_TRUE(S_ISREG(statOf(followed / "l").st_mode));
  EXPECT_EQ(followed.read("l"), "the target\n");
  EXPECT_EQ(followed.read("dl/in.txt"), "inside\n");
}

// Identical bytes with another mode, time or (as root) owner: a result of
// their own, exit status 1 as a difference; --force sets them without
// rewriting the bytes. The same in a single-stream and a segmented archive.
TEST(CompareMetadata, IsReportedAndForceSetsIt) {
  ArchiveDir dir;
  dir.write("a.txt", someText(600));
  chmod((dir / "a.txt").c_str(), 0644);
  ASSERT_EQ(run(dir.path(), {"-0", "OUT", "a.txt"}).status, 0);
  ASSERT_EQ(run(dir.path(), {"-0", "-T", "2", "--segment-size=20000", "SEG", "a.txt"}).status, 0);
  ASSERT_EQ(dir.read("SEG").rfind("lumex segments 2\r\n", 0), 0u);
  const struct stat stored = statOf(dir / "a.txt");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    const char* word;
    bool root;
  } cases[] = {
      {"mode", [](const std::string& p) { chmod(p.c_str(), 0600); }, "metadata differs (mode)", false},
      {"time",
       [](const std::string& p) {
         const timespec times[2] = {{1000, 0}, {1000, 0}};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       "metadata differs (time)", false},
      {"owner", [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), 4242, 4343), 0); }, "metadata differs (owner)",
       true},
  };
  for (const char* archive : {"OUT", "SEG"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(archive) + " " + c.what);
      if (c.root && geteuid() != 0) continue;
      ArchiveDir restore;
      copyFile(dir / archive, restore / "OUT");
      ASSERT_EQ(run(restore.path(), {"OUT"}).status, 0);
      const ino_t inode = statOf(restore / "a.txt").st_ino;
      c.change(restore / "a.txt");
      RunResult r = run(restore.path(), {"OUT"});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(std::string("a.txt: ") + c.word + "\n"), std::string::npos) << r.out;
      r = run(restore.path(), {"--force", "OUT"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("a.txt: metadata restored"), std::string::npos) << r.out;
      const struct stat st = statOf(restore / "a.txt");
      EXPECT_EQ(st.st_ino, inode);  // the same file, its bytes not written again
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(st.st_mtim.tv_sec, stored.st_mtim.tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, stored.st_mtim.tv_nsec);
      EXPECT_EQ(st.st_uid, stored.st_uid);
      r = run(restore.path(), {"OUT"});
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("a.txt: identical"), std::string::npos) << r.out;
    }
  }
}

}  // namespace

namespace {

// Every file of a segmented index carries the XXH3-128 of its bytes,
// whether cut into pieces or whole in one segment.
TEST(SegmentedIndex, KeepsEachFilesContentChecksum) {
  ArchiveDir dir;
  dir.write("big.txt", someText(1500));
  dir.write("small.txt", "a small file\n");
  dir.write("empty", "");
  const RunResult made =
      run(dir.path(), {"-0", "-T", "2", "--segment-size=20000", "OUT", "big.txt", "small.txt", "empty"});
  ASSERT_EQ(made.status, 0) << made.err;
  lumex::SegmentIndex index;
  std::string why;
  ASSERT_TRUE(lumex::readSegmentIndex(dir / "OUT", index, why)) << why;
  ASSERT_TRUE(index.hasOwners);
  ASSERT_EQ(index.files.size(), 3u);
  EXPECT_GT(index.files[0].pieces.size(), 1u);
  for (const lumex::IndexFile& f : index.files) {
    SCOPED_TRACE(f.name);
    const std::string bytes = dir.read(f.name);
    EXPECT_EQ(f.content, lumex::contentChecksumOf(bytes.data(), bytes.size()));
  }
}

}  // namespace
