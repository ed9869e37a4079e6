// Round trip of the compressor: whatever the input, our Deflate output must
// decode to exactly the input, both with our own Inflate and with zlib's raw
// inflate (an oracle nobody here wrote). An entry the compressor chose to
// store must hold the input unchanged. The first input byte sets the size
// of the pieces the compressor reads (1 to 256 bytes, or all at once), so
// the window refills at every kind of boundary. An input that slides the
// window is compressed with every formulation of the slide's rebase.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/inflate.h"
#include "tests/engine/deflate_support.h"

namespace {

[[noreturn]] void fail(const char* what, size_t size) {
  std::fprintf(stderr, "fuzz_deflate_roundtrip: %s (input of %zu bytes)\n", what, size);
  std::abort();
}

bool zlibDecodes(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& expected) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  std::vector<uint8_t> out(expected.size() + 1);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = ::inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == expected.size() && z.avail_in == 0 &&
                  std::equal(expected.begin(), expected.end(), out.begin());
  inflateEnd(&z);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zapaslon::engine;
  if (size == 0) return 0;
  const size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  const std::vector<uint8_t> input(data + 1, data + size);
  const testkit::Compressed packed = testkit::compress(input, piece);
  if (!packed.outcome.ok()) fail("the compressor failed", size);
  if (packed.outcome.bytesRead != static_cast<int64_t>(input.size())) fail("not every byte was read", size);
  if (packed.outcome.packedSize != static_cast<int64_t>(packed.data.size())) fail("packedSize is not what was written", size);
  // Inputs long enough to slide the window are compressed once more with
  // every other formulation of the slide's rebase: the output must not
  // change.
  if (input.size() > 65274) {
    static const std::vector<std::string> formulations = RebaseFormulations();
    for (size_t k = 0; k + 1 < formulations.size(); ++k) {
      UseRebaseFormulation(formulations[k]);
      const testkit::Compressed again = testkit::compress(input, piece);
      UseRebaseFormulation(formulations.back());
      if (again.data != packed.data) fail("a rebase formulation changes the output", size);
    }
  }
  if (packed.outcome.stored) {
    if (packed.data != input) fail("a stored entry differs from its input", size);
    return 0;
  }
  std::vector<uint8_t> back;
  if (inflateBuffer(packed.data.data(), packed.data.size(), back) != 0) fail("our Inflate rejects the output", size);
  if (back != input) fail("our Inflate decodes other bytes", size);
  if (!zlibDecodes(packed.data, input)) fail("zlib does not decode the output to the input", size);
  return 0;
}
