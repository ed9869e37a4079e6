/*
 * Turns bytes into lines and lines back into bytes. The splitter keeps its state between calls to
 * feed, so a line or a CR LF pair may straddle two pieces; finish must follow the last feed, or a
 * last line without a line end is lost. The file readers all go through readTextLines, which feeds
 * the splitter blocks of 64 KiB and tells a missing file from an unreadable one.
 */
#include "core/textfile.h"

#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// The bytes the splitter must look at one by one; every other byte is
// plain text and is taken in runs.
constexpr bool special(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

TextLineSplitter::TextLineSplitter(size_t maxLine, std::function<void(std::string_view)> onLine)
    : maxLine_(maxLine), onLine_(std::move(onLine)) {}

void TextLineSplitter::endLine() {
  if (lineDamaged_)
    ++damaged_;
  else
    onLine_(line_);
  // Cleared after the callback, because the view given to onLine_ points into this buffer.
  line_.clear();
  lineDamaged_ = false;
  lineOpen_ = false;
}

bool TextLineSplitter::feed(std::string_view bytes) {
  if (ended_) return false;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!special(c)) {
      size_t end = i + 1;
      while (end < bytes.size() && !special(static_cast<unsigned char>(bytes[end]))) ++end;
      afterCr_ = false;
      lineOpen_ = true;
      if (!lineDamaged_) {
        // A line of exactly maxLine_ bytes still passes. With a limit of 5, "abc" held and a run
        // "def" make 3 + 3 = 6, so the line is damaged.
        if (line_.size() + (end - i) > maxLine_) {
          lineDamaged_ = true;  // too long: its bytes are dropped from here on
          line_.clear();
          // clear() alone would keep the capacity.
          line_.shrink_to_fit();
        } else {
          line_.append(bytes.data() + i, end - i);
        }
      }
      i = end;
      continue;
    }
    ++i;
    if (c == '\r') {
      endLine();
      afterCr_ = true;
    } else if (c == '\n') {
      // "a\r\nb" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
      if (!afterCr_) endLine();  // an LF right after a CR is part of that line end
      afterCr_ = false;
    } else if (c == 0x1a) {
      finish();
      return false;
    } else {
      // A tab lands here too. The flag holds until the next line end, so the rest of the line is
      // skipped as well.
      lineDamaged_ = true;
      lineOpen_ = true;
      afterCr_ = false;
      line_.clear();
    }
  }
  return true;
}

void TextLineSplitter::finish() {
  if (ended_) return;
  if (lineOpen_) endLine();
  ended_ = true;
}

std::vector<std::string> splitTextLines(std::string_view text, size_t maxLine) {
  std::vector<std::string> lines;
  TextLineSplitter split(maxLine, [&](std::string_view line) { lines.emplace_back(line); });
  split.feed(text);
  split.finish();
  return lines;
}

std::string joinTextLines(const std::vector<std::string>& lines) {
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

TextFileRead readTextLines(const std::string& path, size_t maxLine,
                           const std::function<void(std::string_view)>& onLine) {
  TextFileRead result;
  auto file = platform::fs().openRead(path);
  if (!file) {
    result.state = platform::fs().stat(path) ? TextFileState::Unreadable : TextFileState::Missing;
    return result;
  }
  TextLineSplitter split(maxLine, onLine);
  char buf[65536];
  for (;;) {
    const int64_t n = file->read(buf, sizeof buf);
    if (n < 0) {
      result.state = TextFileState::Unreadable;
      return result;
    }
    // Reading stops at the end of the file or at a Ctrl-Z, whichever comes first.
    if (n == 0 || !split.feed(std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  split.finish();
  result.state = TextFileState::Read;
  result.damaged = split.damaged();
  return result;
}

TextFileLines readTextFileLines(const std::string& path, size_t maxLine) {
  TextFileLines out;
  out.read = readTextLines(path, maxLine, [&](std::string_view line) { out.lines.emplace_back(line); });
  // A read error halfway leaves lines already collected; without this they would pass for the
  // whole file.
  if (out.read.state != TextFileState::Read) out.lines.clear();
  return out;
}

std::vector<std::string> readTextFile(const std::string& path, size_t maxLine) {
  return readTextFileLines(path, maxLine).lines;
}

std::optional<std::vector<std::string>> readTextFileForRewrite(const std::string& path, size_t maxLine) {
  TextFileLines read = readTextFileLines(path, maxLine);
  // A missing file passes this test with an empty list, so the caller can start a new file.
  if (read.read.state == TextFileState::Unreadable) return std::nullopt;
  return std::move(read.lines);
}

bool writeTextFile(const std::string& path, const std::vector<std::string>& lines) {
  return platform::writeFileAtomic(path, joinTextLines(lines), kTextFileMode);
}

}  // namespace zapaslon::core
