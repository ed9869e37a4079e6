#include "core/textfile.h"

#include "platform/fs.h"

namespace zapaslon::core {

void forEachTextLine(std::string_view text, const std::function<void(std::string_view)>& onLine) {
  size_t end = text.find('\x1a');
  if (end != std::string_view::npos) text = text.substr(0, end);
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) {
      onLine(text.substr(start));  // the last line, without a line end
      return;
    }
    onLine(text.substr(start, cr - start));
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

std::vector<std::string> splitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  forEachTextLine(text, [&](std::string_view line) { lines.emplace_back(line); });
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

std::vector<std::string> readTextFile(const std::string& path) {
  auto bytes = platform::readFile(path);
  if (!bytes) return {};
  return splitTextLines(*bytes);
}

std::optional<std::vector<std::string>> readTextFileForRewrite(const std::string& path) {
  if (auto bytes = platform::readFile(path)) return splitTextLines(*bytes);
  if (platform::fs().stat(path)) return std::nullopt;
  return std::vector<std::string>{};
}

bool writeTextFile(const std::string& path, const std::vector<std::string>& lines) {
  return platform::writeFileAtomic(path, joinTextLines(lines));
}

}  // namespace zapaslon::core
