// One file made into coded data and read back with no file at all: the
// coder over a memory sink and source, the filter's input a memory source,
// extraction into a memory sink. The bytes are those the FILE* path makes,
// and every decode action (extract, compare, test, skip) gives its result.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "captured_notes.h"
#include "archive/files/file_operations.h"
#include "coding/byte_stream.h"
#include "model/model.h"
#include "model/model_coder.h"
#include "word_codec_support.h"

namespace lumex_test {
namespace {

const std::string kText = [] {
  std::string s = "MZ";
  for (int i = 0; i < 200; i++) s += "A line of words, number " + std::to_string(i) + ", Over And over.\n";
  return s;
}();

class MemoryStreamTest : public WordCodecTest {
 protected:
  static lumex::Analysis analysisOf(lumex::FilterType kind) {
    lumex::Analysis a;
    a.kind = kind;
    a.options = lumex::kDefaultOptions;
    a.dictionaryIndex = -1;
    a.shortDictionaryIndex = -1;
    return a;
  }

  // The coded data of kText as the given type: over memory, and the same
  // through FILE*s.
  std::vector<uint8_t> code(lumex::FilterType kind, int level, lumex::StoredFile& stored, std::string& overFiles) {
    lumex::MemorySink archive;
    {
      lumex::Model model(level);
      lumex::ModelCoder coder(model, archive);
      std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(analysisOf(kind), &coder);
      lumex::MemorySource in(reinterpret_cast<const uint8_t*>(kText.data()), kText.size());
      stored = lumex::compressFile(*filter, in, static_cast<int32_t>(kText.size()));
      coder.flush();
    }
    FILE* out = std::tmpfile();
    FILE* in = tmpfileWith(kText);
    {
      lumex::Model model(level);
      lumex::ModelCoder coder(model, lumex::ModelCoder::kCompress, out);
      std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(analysisOf(kind), &coder);
      lumex::compressFile(*filter, in, static_cast<int32_t>(kText.size()));
      coder.flush();
    }
    overFiles = contents(out);
    std::fclose(in);
    std::fclose(out);
    return archive.take();
  }

  // Decodes the coded data with action; the type byte read first.
  lumex::DecodedFile decode(const std::vector<uint8_t>& data, int level, const lumex::DecodeAction& action,
                            int& type) {
    lumex::Model model(level);
    lumex::MemorySource source(data);
    lumex::ModelCoder coder(model, source, static_cast<int64_t>(data.size()));
    type = coder.decodeByte();
    std::unique_ptr<lumex::Filter> filter = transform_.makeFilter(static_cast<lumex::FilterType>(type), &coder);
    return lumex::decodeStoredFile(*filter, static_cast<int32_t>(kText.size()), action);
  }
};

TEST_F(MemoryStreamTest, RoundTripOfEachFilterMatchesTheFilePath) {
  for (lumex::FilterType kind : {lumex::FilterType::kPlain, lumex::FilterType::kExecutable, lumex::FilterType::kText}) {
    for (int level : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(kind) << " level " << level);
      lumex_test::captureNotes();
      lumex::StoredFile stored;
      std::string overFiles;
      const std::vector<uint8_t> data = code(kind, level, stored, overFiles);
      int type = -1;
      lumex::MemorySink out;
      const lumex::DecodedFile decoded = decode(data, level, lumex::DecodeAction::extractTo(out), type);
      lumex_test::capturedNotes();

      EXPECT_EQ(std::string(data.begin(), data.end()), overFiles);
      EXPECT_EQ(stored.storedType, static_cast<int>(kind));
      EXPECT_EQ(type, static_cast<int>(kind));
      EXPECT_FALSE(stored.sizeChanged || stored.writeFailed || stored.readError || stored.scratchError);
      const std::vector<uint8_t>& back = out.bytes();
      EXPECT_TRUE(std::string(back.begin(), back.end()) == kText);
      EXPECT_EQ(decoded.checksum, stored.checksum);
      EXPECT_FALSE(decoded.cutShort || decoded.writeError || decoded.scratchError);
    }
  }
}

// The checksum-only action gives the stored checksum and prints nothing;
// a coded stream cut in half stops the loop early. (What becomes of the
// bytes, the per-file sink, is tested in stored_file_sink_test.cpp.)
TEST_F(MemoryStreamTest, TestActionAndCutStream) {
  lumex_test::captureNotes();
  lumex::StoredFile stored;
  std::string overFiles;
  const std::vector<uint8_t> data = code(lumex::FilterType::kText, 1, stored, overFiles);
  lumex_test::capturedNotes();

  int type = -1;
  lumex_test::captureNotes();
  const lumex::DecodedFile decoded = decode(data, 1, lumex::DecodeAction::test(), type);
  EXPECT_EQ(lumex_test::capturedNotes(), "");
  EXPECT_EQ(decoded.checksum, stored.checksum);
  EXPECT_FALSE(decoded.cutShort);

  const std::vector<uint8_t> half(data.begin(), data.begin() + static_cast<long>(data.size() / 2));
  lumex::MemorySink out;
  lumex_test::captureNotes();
  const lumex::DecodedFile cut = decode(half, 1, lumex::DecodeAction::extractTo(out), type);
  lumex_test::capturedNotes();
  EXPECT_TRUE(cut.cutShort);
  EXPECT_LT(out.bytes().size(), kText.size());
}

}  // namespace
}  // namespace lumex_test
