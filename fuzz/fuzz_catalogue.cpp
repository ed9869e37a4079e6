// The catalogue reader: the line splitter of the store's text files and the
// catalogue line rules, on any bytes.
//
// The first byte sets the size of the pieces the splitter is fed (1 to 255
// bytes, or all at once); the rest is the file. Checked:
// - fed in pieces, the splitter hands on exactly the lines of the whole
//   text, and the same damaged count;
// - a line it hands on holds no control character and is no longer than
//   the catalogue limit;
// - a line that names a file splits into a non-empty name and a stamp text
//   without "=", which put together again give the line;
// - foldedName agrees with sameNameIgnoringCase on neighbouring names;
// - the indexed catalogue leaves exactly the lines the plain list functions
//   leave, for both path styles, when the first half of the lines is the
//   catalogue and the second half a run of updates (a line whose first
//   byte is odd sets its name's line, an even one removes it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue.h"
#include "core/textfile.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_catalogue: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zapaslon::core;
  if (size == 0) return 0;
  const size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string> lines;
  TextLineSplitter splitter(kMaxCatalogueLine, [&](std::string_view line) { lines.emplace_back(line); });
  for (size_t at = 0; at < text.size(); at += piece) {
    if (!splitter.feed(text.substr(at, piece))) break;
  }
  splitter.finish();
  TextLineSplitter whole(kMaxCatalogueLine, [](std::string_view) {});
  whole.feed(text);
  whole.finish();
  if (lines != splitTextLines(text, kMaxCatalogueLine)) fail("lines differ when the text comes in pieces");
  if (splitter.damaged() != whole.damaged()) fail("the damaged count differs when the text comes in pieces");

  std::vector<std::string_view> names;
  for (const std::string& line : lines) {
    if (line.size() > kMaxCatalogueLine) fail("a line longer than the limit was handed on");
    if (hasControlCharacter(line)) fail("a line with a control character was handed on");
    const std::optional<CatalogueEntry> entry = splitCatalogueLine(line);
    if (!entry) continue;
    if (entry->name.empty()) fail("a line names a file with an empty name");
    if (entry->value.find('=') != std::string_view::npos) fail("a stamp text holds \"=\"");
    if (std::string(entry->name) + "=" + std::string(entry->value) != line) fail("name and stamp do not give the line");
    names.push_back(entry->name);
  }
  for (size_t i = 1; i < names.size(); ++i) {
    if ((foldedName(names[i - 1]) == foldedName(names[i])) != sameNameIgnoringCase(names[i - 1], names[i]))
      fail("foldedName and sameNameIgnoringCase disagree");
  }

  const size_t half = lines.size() / 2;
  for (PathStyle style : {PathStyle::Posix, PathStyle::Windows}) {
    std::vector<std::string> plain(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(half));
    IndexedCatalogue indexed(plain, style);
    for (size_t i = half; i < lines.size(); ++i) {
      const std::optional<CatalogueEntry> entry = splitCatalogueLine(lines[i]);
      if (!entry) continue;
      if (static_cast<unsigned char>(lines[i][0]) & 1) {
        setCatalogueLine(plain, entry->name, lines[i], style);
        indexed.set(entry->name, lines[i]);
      } else if (removeCatalogueLine(plain, entry->name) != indexed.remove(entry->name)) {
        fail("the indexed catalogue and the list disagree on a removal");
      }
    }
    if (indexed.lines() != plain) fail("the indexed catalogue leaves other lines than the list");
  }
  return 0;
}
