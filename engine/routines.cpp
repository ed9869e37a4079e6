// The shared routines of the engine; see routines.h for the rules.
#include "engine/routines.h"

#include <cstdint>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "platform/fs.h"

namespace zapaslon::engine {

// The caller's last is updated on every call that gets past the zero check, due or not, so the
// comparison is always with the percentage seen just before. With step 5, calls at 9, 10 and 10
// percent report once, at the first 10; a jump from 9 to 11 reports nothing unless forced.
bool ProgressDue(bool force, uint8_t step, uint8_t& last, int64_t done, int64_t total) {
  if (done <= 0 || total <= 0) return false;
  uint8_t old = last;
  // Exact for any 64-bit sizes: the 64-bit product serves every size below
  // 92 PB, a 128-bit one the rest. Done beyond Total is a caller's slip and
  // reads as 100.
  int64_t percent = done <= INT64_MAX / 100 ? done * 100 / total
                                             : static_cast<int64_t>(static_cast<__int128>(done) * 100 / total);
  uint8_t p = percent > 100 ? 100 : static_cast<uint8_t>(percent);
  last = p;
  if (force || (step != 0 && p % step == 0)) return p != old;
  return false;
}

// Skipping strangers lets padded fields through: "0000644 " gives 6 * 64 + 4 * 8 + 4 = 420, and a
// text without digits gives 0.
int32_t OctalToInt(std::string_view text) {
  uint32_t v = 0;
  for (char c : text)
    if (c >= '0' && c <= '7') v = v * 8 + uint32_t(c - '0');
  // The sum is kept unsigned so that wrapping is well defined; the top bit then makes the result
  // negative, as "37777777777" gives -1.
  return static_cast<int32_t>(v);
}

uint8_t CompressionRatio(int64_t packed, int64_t unpacked) {
  if (packed <= 0 || unpacked <= 0 || unpacked <= packed) return 0;
  // Scaling both sizes can truncate a small packed size to 0, which is how 100 is reached: 50 of
  // 200000 becomes 0 of 2000. The divisor stays at least 1000 here.
  if (unpacked - packed > 100000) {
    packed /= 100;
    unpacked /= 100;
  }
  auto r = static_cast<int64_t>(static_cast<__int128>(unpacked - packed) * 100 / unpacked);
  if (r == 0 && packed < unpacked) r = 1;
  return static_cast<uint8_t>(r);
}

// The context's pointer is replaced even when opening fails, so an earlier InFile is gone either
// way.
bool OpenInputFile(EngineContext& context, const std::string& name) {
  context.InFile = name.empty() ? nullptr : platform::fs().openRead(name);
  return context.InFile != nullptr;
}

bool OpenOutputFile(EngineContext& context, const std::string& name) {
  context.OutFile = name.empty() ? nullptr : platform::fs().create(name);
  return context.OutFile != nullptr;
}

bool WriteOutput(EngineContext& context, const uint8_t* buffer, int64_t count) {
  // Tested before OutFile, so an empty write succeeds even with no file open.
  if (count <= 0) return true;
  if (!context.OutFile) throw EInOutError("File not open");
  int64_t written = context.OutFile->write(buffer, count);
  if (written < 0) throw EInOutError("I/O error writing the output file");
  return written == count;
}

std::string TempDirectory() { return platform::fs().tempDirectory(); }

std::string MakeTempFileName() {
  std::string path = platform::fs().makeTempFile(TempDirectory(), "BH");
  if (path.empty()) throw EFOpenError(std::string(MessageText(kErrorOpening)));
  return path;
}

bool IsPathSeparator(char c, PathStyle style) {
  return style == PathStyle::Windows ? (c == '\\' || c == ':') : c == '/';
}

std::string AddBackslash(std::string_view s, PathStyle style) {
  std::string out(s);
  const char sep = PathSeparator(style);
  if (!out.empty() && out.back() != sep) out += sep;
  return out;
}

std::string SlashToBackslash(std::string_view s, PathStyle style) {
  std::string out(s);
  if (style == PathStyle::Windows)
    for (char& c : out)
      if (c == '/') c = '\\';
  return out;
}

namespace {
// Index of the last separator, or npos.
size_t lastSeparator(std::string_view path, PathStyle style) {
  // The index is unsigned, so it is tested before it is decremented; an empty path never enters
  // the loop.
  for (size_t i = path.size(); i-- > 0;)
    if (IsPathSeparator(path[i], style)) return i;
  return std::string_view::npos;
}
}  // namespace

std::string FileNamePart(std::string_view path, PathStyle style) {
  size_t at = lastSeparator(path, style);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// In Windows style "C:\x" gives "C:\" and "C:x" gives "C:"; in Posix style "/usr/x" gives "/usr"
// and "/x" gives "/".
std::string DirectoryPart(std::string_view path, PathStyle style) {
  size_t at = lastSeparator(path, style);
  if (at == std::string_view::npos) return {};
  std::string dir(path.substr(0, at + 1));
  const char sep = PathSeparator(style);
  // A final separator goes unless it is the first character or follows
  // another separator (a root, "C:\", "\\").
  if (dir.size() > 1 && dir.back() == sep && !IsPathSeparator(dir[dir.size() - 2], style)) dir.pop_back();
  return dir;
}

bool PathExists(const std::string& pattern) { return platform::pathExists(pattern); }

}  // namespace zapaslon::engine
