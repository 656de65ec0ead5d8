// Fuzz target for the model snapshot loader (src/model/model_snapshot.h):
// a real snapshot of a trained level-1 model, changed as the input says,
// must be refused or give a model that codes on safely.
//
// The snapshot is made once per process: a level-1 model trained on a fixed
// text, saved through a sink that notes where each write of the stream
// starts and how long it is. Writes of at most kFieldBytes bytes are the
// stream's fields (every scalar, the context cursors and maps, the bitmaps
// of the sparse tables and the small arrays); the large ones are table
// contents, which the model reads as they come. The input is a list of
// 5-byte edits: a 16-bit field number (the top bit asks for a cut instead),
// a 16-bit position in that field, and a byte. An edit sets the byte at
// that position of the field (both taken modulo the counts); a cut ends
// the stream there. The empty input leaves the snapshot as it is, and it
// must load. A model that loads codes a fixed sample; every probability
// must be in range, and the sanitizers watch every access.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "model/model.h"
#include "model/model_coder.h"
#include "model/model_snapshot.h"

using namespace lumex;

namespace {

constexpr size_t kFieldBytes = 4096;
constexpr size_t kEditBytes = 5;

struct Field {
  size_t start;
  size_t length;
};

class RecordingSink : public SnapshotSink {
 public:
  bool write(const void* data, size_t n) override {
    if (n <= kFieldBytes) fields.push_back({bytes.size(), n});
    bytes.append(static_cast<const char*>(data), n);
    return true;
  }
  std::string bytes;
  std::vector<Field> fields;
};

// The first size bytes of a buffer.
class BufferSource : public SnapshotSource {
 public:
  BufferSource(const char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool read(void* data, size_t n) override {
    if (n > size_ - at_) return false;
    std::memcpy(data, bytes_ + at_, n);
    at_ += n;
    return true;
  }

 private:
  const char* bytes_;
  size_t size_;
  size_t at_ = 0;
};

std::string sampleText() {
  std::string text;
  for (int i = 0; i < 400; i++) {
    text += "The primed model of the coder, line " + std::to_string(i) + ": words and words.\n";
  }
  for (int i = 0; i < 3000; i++) text += static_cast<char>((i * 7919) >> 3);
  return text;
}

const RecordingSink& snapshot() {
  static const RecordingSink* const made = [] {
    Model model(1);
    FILE* sink = std::tmpfile();
    FUZZ_CHECK(sink != nullptr);
    {
      ModelCoder coder(model, ModelCoder::kCompress, sink);
      for (unsigned char c : sampleText()) coder.encodeByte(c);
      coder.flush();
    }
    std::fclose(sink);
    auto* recording = new RecordingSink();
    FUZZ_CHECK(saveModelSnapshot(model, *recording));
    return recording;
  }();
  return *made;
}

uint32_t get16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RecordingSink& saved = snapshot();
  // The edits go into one copy of the stream and are undone afterwards.
  static std::string stream = saved.bytes;
  std::vector<size_t> edited;
  size_t length = stream.size();
  for (size_t at = 0; at + kEditBytes <= size; at += kEditBytes) {
    const uint32_t which = get16(data + at);
    const Field& field = saved.fields[(which & 0x7FFF) % saved.fields.size()];
    const size_t place = field.start + get16(data + at + 2) % field.length;
    if (which & 0x8000) {
      if (place < length) length = place;
    } else {
      stream[place] = static_cast<char>(data[at + 4]);
      edited.push_back(place);
    }
  }
  BufferSource source(stream.data(), length);
  std::unique_ptr<Model> model = loadModelSnapshot(1, source);
  for (size_t place : edited) stream[place] = saved.bytes[place];
  if (size < kEditBytes) FUZZ_CHECK(model != nullptr);
  if (!model) return 0;
  int probability = kProbabilityHalf;
  for (unsigned char c : std::string("Coded on after loading: the model of the coder, 12345.\n\x01\xff")) {
    for (int i = 7; i >= 0; i--) {
      probability = model->update((c >> i) & 1, probability);
      FUZZ_CHECK(probability >= 0 && probability < kProbabilityOne);
    }
  }
  return 0;
}
