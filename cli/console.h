// What zapaslon-cli shows beside its results: the progress line on a
// terminal, and the JSON documents that --json asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zapaslon::cli {

// One line on stderr, rewritten in place while work goes on: files done of
// the total, the bytes done, the current name. Only when stderr is a
// terminal and -q is not given; otherwise every call does nothing, so a log
// file never fills with progress. Redrawn at most every 50 ms; every other
// line that goes to stderr must go through line() (or follow clear()), so
// that the progress line never stays half over it.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();

  bool enabled() const { return enabled_; }
  // total < 0: not known; bytes < 0: not shown; bytesTotal < 0: not known.
  void update(int64_t done, int64_t total, int64_t bytes, int64_t bytesTotal, std::string_view name);
  // Erases the line (it is drawn again at the next update).
  void clear();
  // Prints text and a line end on stderr, the progress line out of the way.
  void line(std::string_view text);

  // "12.3 MiB" and the like.
  static std::string bytesText(int64_t bytes);
  // The text drawn for the given state, cut to width columns.
  static std::string render(int64_t done, int64_t total, int64_t bytes, int64_t bytesTotal, std::string_view name,
                            size_t width);

 private:
  std::mutex mutex_;
  bool enabled_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// A JSON document written as it is built: objects, arrays, keys and values,
// the commas put in by the writer. Strings are the bytes given: valid UTF-8
// goes out as it is (control characters escaped); a byte that is not part
// of valid UTF-8 (a file name is the file system's bytes) goes out as the
// lone surrogate \udcXX, which Python's json reads back to a str that
// os.fsencode() turns into the original bytes.
class Json {
 public:
  explicit Json(std::ostream& out) : out_(out) {}
  Json& beginObject();
  Json& endObject();
  Json& beginArray();
  Json& endArray();
  Json& key(std::string_view name);
  Json& value(std::string_view text);
  Json& value(const char* text) { return value(std::string_view(text)); }
  Json& value(const std::string& text) { return value(std::string_view(text)); }
  Json& value(int64_t number);
  Json& value(int number) { return value(static_cast<int64_t>(number)); }
  Json& value(bool on);
  Json& null();
  // key(name).value(v)
  template <typename T>
  Json& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }
  Json& stringArray(std::string_view name, const std::vector<std::string>& items);
  // Ends the document with a line end.
  void finish();

  static std::string quoted(std::string_view text);

 private:
  void separate();
  std::ostream& out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace zapaslon::cli
