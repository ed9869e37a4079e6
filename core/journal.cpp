// The journal; see journal.h.
#include "core/journal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/report_texts.h"
#include "core/textfile.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// Bytes of gathered text at which record() writes without waiting for flush().
constexpr size_t kBlock = 64 << 10;

// Going byte by byte is fine for UTF-8: tab, CR and LF never occur inside a multibyte character.
void appendField(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\t')
      out += "␉";
    else if (c == '\r')
      out += "␍";
    else if (c == '\n')
      out += "␊";
    else
      out.push_back(c);
  }
}

// Runs before record() takes the lock, hence localtime_r with a local buffer instead of
// localtime's shared one.
std::string now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace

// path_ is built from root_, since storeRoot has been moved from; root_ must stay declared before
// path_.
Journal::Journal(std::string storeRoot) : root_(std::move(storeRoot)), path_(root_ + "/" + kJournalName) {}

Journal::~Journal() { flush(); }

void Journal::record(std::string_view operation, std::string_view file, std::string_view outcome,
                     std::string_view reason) {
  std::string line = now();
  line.push_back('\t');
  appendField(line, operation);
  line.push_back('\t');
  appendField(line, file);
  line.push_back('\t');
  appendField(line, outcome);
  if (!reason.empty()) {
    line.push_back('\t');
    appendField(line, reason);
  }
  line.push_back('\n');
  // The line is complete by now, so threads wait for each other only over the append and a
  // possible write.
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ += line;
  if (pending_.size() >= kBlock) flushLocked();
}

bool Journal::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushLocked();
}

// The caller must hold mutex_. pending_ is emptied before anything can fail, so each false return
// drops the block instead of letting it grow.
bool Journal::flushLocked() {
  if (pending_.empty()) return true;
  std::string text;
  text.swap(pending_);
  if (!platform::directoryExists(root_)) return false;  // never creates the store
  platform::FileSystem& fs = platform::fs();
  auto size = fs.stat(path_);
  if (size && size->isSymlink) return false;  // never written through a link planted in the store
  // A file of 4194000 bytes and a block of 65536 make 4259536, above 4194304, so the file is
  // renamed first; a sum exactly at the limit is still appended.
  if (size && size->size + static_cast<int64_t>(text.size()) > kRotateSize) {
    fs.rename(path_, root_ + "/" + kOldJournalName);  // a link there is replaced, never followed
    size.reset();
  }
  std::unique_ptr<platform::File> file = fs.openOrCreateNoLink(path_);
  if (!file) return false;
  if (!file->seek(file->size())) return false;
  return file->write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size());
}

// Reads only the files, so lines still in pending_ do not appear until a flush. With count 10 and
// 3 lines in the current file, the last 7 of the old one go in front.
std::vector<std::string> Journal::Latest(const std::string& storeRoot, size_t count) {
  std::vector<std::string> lines;
  auto take = [&](const std::string& path, size_t want) {
    std::vector<std::string> part;
    auto text = platform::readFile(path);
    if (!text) return part;
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      // A last line without its newline still counts as a line.
      if (end == std::string::npos) end = text->size();
      part.push_back(text->substr(start, end - start));
      start = end + 1;
    }
    if (part.size() > want) part.erase(part.begin(), part.end() - static_cast<std::ptrdiff_t>(want));
    return part;
  };
  lines = take(storeRoot + "/" + kJournalName, count);
  if (lines.size() < count) {
    std::vector<std::string> old = take(storeRoot + "/" + kOldJournalName, count - lines.size());
    lines.insert(lines.begin(), old.begin(), old.end());
  }
  return lines;
}

std::string ErrnoText(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return texts::kErrAccess;
    case ENOENT: return texts::kErrNoEntry;
    case ENOSPC:
    case EDQUOT: return texts::kErrNoSpace;
    case EROFS: return texts::kErrReadOnlyFs;
    case EIO: return texts::kErrIo;
    default: return std::strerror(error);
  }
}

std::string StoreFailureReason(const std::string& source) {
  auto found = platform::fs().stat(source);
  if (!found) return texts::kReasonGone;
  if ((found->attr & (platform::kDirectory | platform::kSpecial)) || !(found->attr & platform::kArchive))
    return texts::kReasonNotRegular;
  // Cleared so that an earlier error is not reported as this one; if the call sets none, EIO
  // stands in.
  errno = 0;
  auto file = platform::fs().openRead(source);
  if (!file) return std::string(texts::kReasonCannotRead) + ": " + ErrnoText(errno ? errno : EIO);
  // Opening can succeed where reading fails, so one byte is tried. An empty file returns 0, which
  // counts as readable and leaves the store as the cause.
  char probe[1];
  if (file->read(probe, 1) < 0) return std::string(texts::kReasonCannotRead) + ": " + ErrnoText(errno ? errno : EIO);
  return texts::kReasonStoreWrite;
}

}  // namespace zapaslon::core
