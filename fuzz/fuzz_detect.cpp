// Fuzz target for archive type detection: the input is the whole file,
// served from memory through the file layer. The first byte of the input
// also chooses the comment buffer size and the name (.tar or not), so the
// tail search and the tar test see every input too. Detection must never
// read outside the file or its buffers and must end with a result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/detect.h"
#include "engine/pe_resources.h"
#include "platform/fs.h"
#include "tests/support/file_systems.h"

namespace {

using namespace zapaslon;

class MemoryFile : public platform::File {
 public:
  MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
  int64_t read(void* buffer, int64_t count) override {
    if (count < 0) std::abort();
    int64_t n = pos_ >= size_ ? 0 : std::min(count, size_ - pos_);
    if (n > 0) std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t write(const void*, int64_t) override { return -1; }
  bool seek(int64_t position) override {
    if (position < 0) return false;
    pos_ = position;
    return true;
  }
  int64_t position() const override { return pos_; }
  int64_t size() const override { return size_; }
  bool sync() override { return false; }
  bool truncate(int64_t) override { return false; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

class MemoryFileSystem : public testsupport::RefusingFileSystem {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::unique_ptr<platform::File> openRead(const std::string&) override {
    return std::make_unique<MemoryFile>(data, size);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFileSystem memory;
  memory.data = data;
  memory.size = size;
  platform::FileSystem* old = platform::setFileSystem(&memory);

  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  const int32_t buffers[] = {0, 1, 22, 23, 100, 32767};
  engine::EngineContext ctx;
  const auto out = engine::DetectArchive(ctx, (choice & 0x80) ? "in.tar" : "in.exe", buffers[choice % 6]);
  if (ctx.InFile) std::abort();
  if (out.opened && out.sizeKnown && out.archiveSize != static_cast<int64_t>(size)) std::abort();

  // The PE reader on its own, every string id of the first blocks.
  MemoryFile file(data, size);
  if (auto reader = engine::PeResourceReader::open(file))
    for (uint32_t id = 0; id < 40; ++id) {
      auto text = reader->loadString(id, 5);
      if (text && text->size() > 5) std::abort();
    }

  platform::setFileSystem(old);
  return 0;
}
