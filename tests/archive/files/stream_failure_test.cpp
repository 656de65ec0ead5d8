// Failed reads and writes inside one file's transform: an input that
// returns EIO part-way, and a scratch stream that cannot grow. Each ends
// the work on the file with the system's error instead of looping, storing
// a wrong file or blaming the archive.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "captured_notes.h"
#include "archive/files/file_operations.h"
#include "model/model_coder.h"
#include "transform/scratch_stream.h"
#include "word_codec_support.h"

namespace lumex_test {
namespace {

// A readable, seekable stream over data that fails with EIO once failAt
// bytes (counted over every pass, rewinds included) have been handed out.
// After many failed reads it gives up and reports the end, so that code
// which ignores the error ends too and the test can count its retries.
struct FailingInput {
  std::string data;
  size_t failAt = 0;
  size_t handedOut = 0;
  size_t position = 0;
  int failedReads = 0;

  static ssize_t read(void* cookie, char* buf, size_t n) {
    auto& s = *static_cast<FailingInput*>(cookie);
    if (s.handedOut >= s.failAt) {
      if (++s.failedReads > 1000) return 0;
      errno = EIO;
      return -1;
    }
    size_t m = std::min({n, s.data.size() - std::min(s.position, s.data.size()), s.failAt - s.handedOut});
    std::memcpy(buf, s.data.data() + s.position, m);
    s.position += m;
    s.handedOut += m;
    return static_cast<ssize_t>(m);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto& s = *static_cast<FailingInput*>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(s.position)
                                                                      : static_cast<off64_t>(s.data.size());
    s.position = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(s.position);
    return 0;
  }
  FILE* open() {
    cookie_io_functions_t io = {read, nullptr, seek, nullptr};
    return fopencookie(this, "rb", io);
  }
};

const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 300; i++) s += "The word of the line " + std::to_string(i) + ".\n";
  return s;
}();

class StreamFailureTest : public WordCodecTest {
 protected:
  static lumex::Analysis textWithoutDictionaries() {
    lumex::Analysis a;
    a.kind = lumex::FilterType::kText;
    a.options = lumex::kDefaultOptions;
    a.dictionaryIndex = -1;
    a.shortDictionaryIndex = -1;
    return a;
  }
};

// Before, the encoder took the error for a byte 0xFF and read on for ever.
TEST_F(StreamFailureTest, EncoderStopsAtAReadError) {
  load(lumex::kDefaultOptions, dictionaryFile({"word", "line"}));
  FailingInput input{kText, 100};
  FILE* in = input.open();
  FILE* out = std::tmpfile();
  {
    lumex::FileSource source(in);
    lumex::FileSink sink(out);
    lumex::WordEncoder encoder(transform_, options_, source, sink, static_cast<int32_t>(kText.size()));
    encoder.run();
    EXPECT_EQ(encoder.readError(), EIO);
    EXPECT_LE(input.failedReads, 2);
  }
  std::fclose(out);
  std::fclose(in);
}

// A read error while the file is coded plainly, while it is transformed, or
// while the transform is verified against it: compressFile stops with EIO,
// printing nothing about the transform.
TEST_F(StreamFailureTest, CompressFileStopsAtAReadError) {
  struct Case {
    const char* what;
    lumex::FilterType kind;
    size_t failAt;
  } cases[] = {
      {"plain copy", lumex::FilterType::kPlain, 5000},
      {"transform", lumex::FilterType::kText, 5000},
      {"verification", lumex::FilterType::kText, kText.size() + 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingInput input{kText, c.failAt};
    FILE* in = input.open();
    FILE* archive = std::tmpfile();
    lumex::Analysis a = textWithoutDictionaries();
    a.kind = c.kind;
    lumex_test::captureNotes();
    {
      lumex::ModelCoder coder(lumex::ModelCoder::kCompress, archive);
      std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(a, &coder);
      const lumex::StoredFile stored = lumex::compressFile(*filter, in, static_cast<int32_t>(kText.size()));
      EXPECT_EQ(stored.readError, EIO);
    }
    EXPECT_EQ(lumex_test::capturedNotes().find("filter"), std::string::npos);
    EXPECT_LE(input.failedReads, 2);
    std::fclose(archive);
    std::fclose(in);
  }
}

// The scratch stream: memory first, then an unnamed file in its folder;
// truncation and reading back work in both, and a folder it cannot use
// makes the write that outgrows memory fail with the system's error.
TEST(ScratchStream, SpillsToItsFolderAndReportsWhereItCannot) {
  ScratchDir dir;
  const std::string data = randomBytes(10000, 3);
  for (size_t bound : {size_t{1} << 20, size_t{100}}) {
    SCOPED_TRACE(bound);
    FILE* s = lumex::openScratchStream(dir.path(), bound);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), s), data.size());
    ASSERT_TRUE(lumex::truncateScratchStream(s, 6000));
    std::fseek(s, 0, SEEK_END);
    EXPECT_EQ(std::ftell(s), 6000);
    EXPECT_EQ(contents(s), data.substr(0, 6000));
    std::fclose(s);
  }
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{});

  FILE* s = lumex::openScratchStream(dir / "missing", 100);
  ASSERT_NE(s, nullptr);
  std::fwrite(data.data(), 1, data.size(), s);
  EXPECT_TRUE(std::ferror(s));
  EXPECT_EQ(lumex::scratchStreamError(s), ENOENT);
  std::fclose(s);
}

// A scratch stream that cannot hold the transformed data: at create the
// error comes back (before, "filter 4 failed at 0: 49 -> -1" and a plain
// copy); at extraction the decoder records it and does not call the stream
// corrupted (before, a silent wrong file and "checksum mismatch").
TEST_F(StreamFailureTest, ScratchFailuresAreNamed) {
  transform_.scratchFolder = dir_ / "missing/";
  transform_.scratchMemoryBound = 64;
  FILE* archive = std::tmpfile();
  {
    FILE* in = tmpfileWith(kText);
    lumex::ModelCoder coder(lumex::ModelCoder::kCompress, archive);
    std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(textWithoutDictionaries(), &coder);
    lumex_test::captureNotes();
    const lumex::StoredFile stored = lumex::compressFile(*filter, in, static_cast<int32_t>(kText.size()));
    EXPECT_EQ(lumex_test::capturedNotes(), "");
    EXPECT_EQ(stored.scratchError, ENOENT);
    std::fclose(in);
  }

  // A level-0 archive of the text's transform, decoded with the failing scratch stream.
  transform_.scratchFolder.clear();
  transform_.scratchMemoryBound = lumex::kScratchMemoryBound;
  std::rewind(archive);
  ASSERT_EQ(ftruncate(fileno(archive), 0), 0);
  {
    FILE* in = tmpfileWith(kText);
    lumex::ModelCoder coder(lumex::ModelCoder::kCompress, archive);
    std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(textWithoutDictionaries(), &coder);
    lumex_test::captureNotes();
    const lumex::StoredFile stored = lumex::compressFile(*filter, in, static_cast<int32_t>(kText.size()));
    lumex_test::capturedNotes();
    ASSERT_EQ(stored.storedType, static_cast<int>(lumex::FilterType::kText));
    coder.flush();
    std::fclose(in);
  }
  std::rewind(archive);
  transform_.scratchFolder = dir_ / "missing/";
  transform_.scratchMemoryBound = 64;
  {
    lumex::ModelCoder coder(lumex::ModelCoder::kDecompress, archive);
    ASSERT_EQ(coder.decodeByte(), static_cast<int>(lumex::FilterType::kText));
    std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(lumex::FilterType::kText, &coder);
    lumex_test::captureNotes();
    const lumex::DecodedFile decoded = lumex::decodeFile(*filter, static_cast<int32_t>(kText.size()));
    EXPECT_EQ(lumex_test::capturedNotes(), "");
    EXPECT_EQ(decoded.scratchError, ENOENT);
  }
  std::fclose(archive);
}

}  // namespace
}  // namespace lumex_test
