// The progress line, the JSON writer and the password options (see
// console.h and command.h).
#include "cli/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli/command.h"
#include "platform/fs.h"

namespace zapaslon::cli {

namespace {

// Draws a throttled progress line on stderr, writes JSON to a stream and gathers passwords from
// arguments, files or the terminal. Progress flows from update() through render(), which builds
// the counts and lets fitted() shorten the name to the columns left. The mutex guards the state
// that update() and clear() share. The JSON writer keeps a stack of open containers plus an
// after-key flag, so begin and end calls must pair up and a value must follow each key.
// utf8Length() underlies both the column counting and the JSON escaping.
constexpr std::chrono::milliseconds kRedrawInterval{50};

// Asked again at each redraw, so a resized window is followed; 80 columns stand in when the query
// fails or reports zero.
size_t terminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  // The lead byte's high bits give the length; a continuation byte (10xxxxxx) in this place
  // matches no pattern and yields 0. The bounds check has to come before the loop that reads the
  // following bytes.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // Drops the length marker from the lead byte, then adds six bits per following byte. C3 A9: C3 &
  // 1F = 3, and (3 << 6) | 29 = E9, which is "é".
  uint32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Well-formed bits are not enough: C0 80 passes the checks above but decodes to 0, below the
  // least value 0x80 for two bytes, so it is refused.
  if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

// Columns of a name as a terminal shows it: one per character (a byte that
// is no valid UTF-8 counts as one).
size_t columns(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) {
    size_t len = utf8Length(text, i);
    i += len ? len : 1;
  }
  return n;
}

// The last `width` columns of text behind "…" when it is wider, cut at a
// character boundary; control characters shown as "?".
std::string fitted(std::string_view text, size_t width) {
  // Cleaning comes before measuring: an escape sequence or line end in a file name would move the
  // cursor, and each "?" put in for a bad byte makes clean valid UTF-8. The cutting loop below
  // relies on that, since utf8Length() would otherwise return 0 and drop nothing.
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8Length(text, i);
    if (len == 0 || (len == 1 && (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F))) {
      clean.push_back('?');
      i += 1;
    } else {
      clean.append(text.substr(i, len));
      i += len;
    }
  }
  if (columns(clean) <= width) return clean;
  if (width == 0) return {};
  // One column is kept for the "…". Ten columns "abcdefghij" at width 4: drop = 10 - 3 = 7, which
  // leaves "…hij". The end is kept because it holds the file name of a long path.
  size_t drop = columns(clean) - (width - 1);
  size_t i = 0;
  for (; drop > 0 && i < clean.size(); --drop) i += utf8Length(clean, i);
  return "…" + clean.substr(i);
}

}  // namespace

// ---- ProgressLine ----

ProgressLine::ProgressLine() : enabled_(!quiet() && ::isatty(STDERR_FILENO) == 1) {}

// Takes a leftover progress line away, so that whatever the terminal prints next starts on an
// empty line.
ProgressLine::~ProgressLine() { clear(); }

// Divides by 1024 until the value is below it or TiB is reached, so larger counts stay in TiB.
// 1536 becomes 1.5 with unit 1, "1.5 KiB"; 1023 stays whole, "1023 B".
std::string ProgressLine::bytesText(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int unit = 0;
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0)
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

// Static and free of terminal access: the result depends on the arguments alone. The counts are
// ASCII, so head.size() is also its width in columns; the name needs columns() instead.
std::string ProgressLine::render(int64_t done, int64_t total, int64_t bytes, int64_t bytesTotal,
                                 std::string_view name, size_t width) {
  std::string head = std::to_string(done);
  if (total >= 0) head += "/" + std::to_string(total);
  head += " files  ";
  if (bytes >= 0) {
    head += bytesText(bytes);
    if (bytesTotal >= 0) head += "/" + bytesText(bytesTotal);
    head += "  ";
  }
  // No room for a name: the counts themselves are cut. Otherwise, at width 80 the 12 columns of
  // "3/10 files  " leave 80 - 12 - 1 = 67 for the name.
  if (width <= head.size() + 1) return head.substr(0, width > 0 ? width - 1 : 0);
  // One column stays free: a line that fills the terminal makes some wrap.
  return head + fitted(name, width - head.size() - 1);
}

void ProgressLine::update(int64_t done, int64_t total, int64_t bytes, int64_t bytesTotal, std::string_view name) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A call too soon after the last drawing is dropped, not queued, so the counts shown may lag
  // behind. After clear() shown_ is false and the next update draws at once.
  if (shown_ && now - last_ < kRedrawInterval) return;
  last_ = now;
  // The carriage return goes back to the first column and the escape sequence erases to the end of
  // the line, so a shorter text leaves no rest of the longer one before it.
  std::string text = "\r" + render(done, total, bytes, bytesTotal, name, terminalWidth()) + "\x1b[K";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  // With nothing drawn there is nothing to erase, and the escape sequence stays out of the output.
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

// Prints even when the progress line is disabled, as with -q or a redirected stderr: only clear()
// depends on enabled_. A caller that wants silence must test quiet() first.
void ProgressLine::line(std::string_view text) {
  clear();
  std::cerr << text << "\n" << std::flush;
}

// ---- Json ----

std::string Json::quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t len = utf8Length(text, i);
    char buf[8];
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\udc%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (len == 1) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out.push_back(static_cast<char>(c));
      }
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// Runs before every key, value and opening bracket. A value right after its key takes no comma;
// otherwise a comma goes out unless the container is still empty. For {"a":1,"b":2} the key "a"
// clears the first flag, 1 only uses up afterKey_, and the key "b" writes the comma. Outside any
// container nothing is added.
void Json::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ << ",";
    first_.back() = false;
  }
}

Json& Json::beginObject() {
  separate();
  out_ << "{";
  // Pushed after separate(), which has to mark the enclosing container as no longer empty, not the
  // new one.
  first_.push_back(true);
  return *this;
}

// Needs a matching beginObject(), since pop_back() on an empty stack is undefined. The enclosing
// container's flag was already cleared at the opening, so a comma follows correctly.
Json& Json::endObject() {
  out_ << "}";
  first_.pop_back();
  return *this;
}

Json& Json::beginArray() {
  separate();
  out_ << "[";
  first_.push_back(true);
  return *this;
}

Json& Json::endArray() {
  out_ << "]";
  first_.pop_back();
  return *this;
}

Json& Json::key(std::string_view name) {
  separate();
  out_ << quoted(name) << ":";
  // Set only after separate() has dealt with the comma before the key; the next value, object or
  // array then follows the colon directly.
  afterKey_ = true;
  return *this;
}

Json& Json::value(std::string_view text) {
  separate();
  out_ << quoted(text);
  return *this;
}

Json& Json::value(int64_t number) {
  separate();
  out_ << number;
  return *this;
}

Json& Json::value(bool on) {
  separate();
  out_ << (on ? "true" : "false");
  return *this;
}

Json& Json::null() {
  separate();
  out_ << "null";
  return *this;
}

Json& Json::stringArray(std::string_view name, const std::vector<std::string>& items) {
  key(name).beginArray();
  for (const auto& item : items) value(item);
  return endArray();
}

void Json::finish() { out_ << "\n" << std::flush; }

// ---- Passwords ----

namespace {

// Asks on the controlling terminal with echo off.
bool promptPassword(std::string& password, std::string& reason) {
  // The terminal is opened by name, so the question works while stdin or stdout is redirected.
  // O_NOCTTY keeps the open from changing the controlling terminal.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = "no terminal to ask the password on (use --password-file)";
    return false;
  }
  struct termios saved {};
  bool echoOff = ::tcgetattr(fd, &saved) == 0;
  if (echoOff) {
    struct termios quietMode = saved;
    quietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the line end, so output after the hidden password starts on a new line.
    // TCSAFLUSH also discards input typed before echo went off.
    quietMode.c_lflag |= ECHONL;
    echoOff = ::tcsetattr(fd, TCSAFLUSH, &quietMode) == 0;
  }
  static constexpr char kPrompt[] = "Password: ";
  [[maybe_unused]] auto w = ::write(fd, kPrompt, sizeof kPrompt - 1);
  password.clear();
  bool ended = false;
  for (char c; !ended;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n' || c == '\r')
      ended = true;
    else
      password.push_back(c);
  }
  // Puts the saved mode back only if it was changed; without this the shell would go on without
  // echo.
  if (echoOff) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  // Enter alone is an accepted, empty password; input that ends before any character is a failure.
  if (!ended && password.empty()) {
    reason = "no password read from the terminal";
    return false;
  }
  return true;
}

// Blank lines are skipped and a "\r" before the line end is removed: "a\r\n\nb" gives "a" and "b".
// Spaces are kept as part of the password.
bool passwordsFromFile(const std::string& path, std::vector<std::string>& passwords, std::string& reason) {
  auto text = platform::readFile(path);
  if (!text) {
    reason = "cannot read the password file " + path;
    return false;
  }
  size_t before = passwords.size();
  for (size_t start = 0; start < text->size();) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) passwords.push_back(line);
    start = end + 1;
  }
  // Compared with the size at the start, because passwords may already hold entries from earlier
  // options.
  if (passwords.size() == before) {
    reason = "the password file holds no password: " + path;
    return false;
  }
  return true;
}

bool addPassword(const std::string& option, const std::string& value, std::vector<std::string>& passwords,
                 std::string& reason) {
  // Tested first, so "-" means the terminal only for --password; as the value of --password-file
  // it is a path.
  if (option == "--password-file") return passwordsFromFile(value, passwords, reason);
  if (value != "-") {
    passwords.push_back(value);
    return true;
  }
  std::string typed;
  if (!promptPassword(typed, reason)) return false;
  passwords.push_back(typed);
  return true;
}

}  // namespace

// The result only says whether args[i] was a password option; failure shows in reason alone, so
// the caller must look at it after true. i is left on the consumed value, for the caller's loop to
// step past.
bool takePasswordOption(const std::vector<std::string>& args, size_t& i, std::vector<std::string>& passwords,
                        std::string& reason) {
  const std::string& a = args[i];
  for (const char* option : {"--password", "--password-file"}) {
    const std::string name = option;
    if (a == name) {
      if (i + 1 >= args.size()) {
        reason = name + " needs a value";
        return true;
      }
      addPassword(name, args[++i], passwords, reason);
      return true;
    }
    // The "=" belongs to the test: without it "--password-file=F" would match "--password" and its
    // rest be taken for a password.
    if (a.rfind(name + "=", 0) == 0) {
      addPassword(name, a.substr(name.size() + 1), passwords, reason);
      return true;
    }
  }
  return false;
}

std::vector<Option> passwordOptions() {
  return {
      {"--password", "P",
       "a password to try (repeatable). Other users see it in the process list: prefer '-', which asks "
       "for it on the terminal without echo, or --password-file"},
      {"--password-file", "FILE", "passwords to try, one per line"},
  };
}

// Walks given instead of values(), which would lose the order between the two options. It stops at
// the first failure, and passwords read before that stay in the vector.
bool passwordsOf(const Arguments& args, std::vector<std::string>& passwords, std::string& reason) {
  for (const auto& [name, value] : args.given)
    if ((name == "--password" || name == "--password-file") && !addPassword(name, value, passwords, reason))
      return false;
  return true;
}

}  // namespace zapaslon::cli
