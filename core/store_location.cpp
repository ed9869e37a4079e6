// The store's location, its presence and moving it; see store_location.h.
#include "core/store_location.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/journal.h"
#include "core/report_texts.h"
#include "core/store.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// An empty dir becomes "/", so a caller for which empty means "unknown" has to test for that
// first, as LocateStore does with the executable's folder.
std::string withTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

// Stops at one character, so "/" stays "/" while "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Purely textual: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".". A
// trailing slash would yield the folder itself, so StoreThere strips it beforehand.
std::string parentOf(const std::string& path) {
  size_t p = path.find_last_of('/');
  if (p == std::string::npos) return ".";
  return p == 0 ? "/" : path.substr(0, p);
}

// A HOME that is unset, empty or relative is passed over for /tmp, so the result is an absolute
// path in each case; joinNormal's callers build on that.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home == '/' ? std::string(home) : std::string("/tmp");
}

// base + "/" + relative, with "." and ".." components resolved lexically.
std::string joinNormal(const std::string& base, std::string_view path) {
  std::vector<std::string> parts;
  auto push = [&](std::string_view text) {
    size_t start = 0;
    // The bound is <= so that the last component is handled too: after it end equals the size,
    // start becomes size + 1 and the loop ends. Empty text takes one pass with an empty part,
    // which is dropped.
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(start, end - start);
      if (part == "..") {
        // A ".." with nothing left to remove is ignored, so a path cannot climb above "/". With
        // base /home/u, "../x/./y" leaves home, x, y and gives /home/x/y, while "../../../x" gives
        // /x.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      start = end + 1;
    }
  };
  // An absolute path skips the base; a relative or empty one starts from the base's components.
  if (path.empty() || path[0] != '/') push(base);
  push(path);
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string AbsoluteFolder(std::string_view folder) { return joinNormal(homeFolder(), folder); }

std::string DefaultStoreFolder() {
  std::string data;
  // A relative XDG_DATA_HOME counts as unset, since the store would otherwise depend on the
  // current directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    data = withTrailingSlash(xdg);
  else
    data = withTrailingSlash(homeFolder()) + ".local/share/";
  return data + "Zapaslon/";
}

StoreLocation LocateStore(std::string_view storeFolderSetting) {
  if (const char* home = std::getenv("ZAPASLON_HOME"); home && *home) {
    // Made absolute now: the extractor changes the current directory while
    // it runs, and the store must not move with it.
    if (home[0] == '/') return {withTrailingSlash(home), StoreSource::Environment};
    std::string cwd = platform::fs().currentDirectory();
    // Started from "/", a plain join would give "//name", hence the separate case. "." and ".."
    // are kept here, unlike in AbsoluteFolder.
    return {withTrailingSlash(cwd == "/" ? "/" + std::string(home) : cwd + "/" + home), StoreSource::Environment};
  }
  if (!storeFolderSetting.empty())
    return {withTrailingSlash(AbsoluteFolder(storeFolderSetting)), StoreSource::Setting};
  std::string exeDir = platform::executableDirectory();
  // The empty test must come first: an unknown executable folder would turn into "/" and a /BackUp
  // directory would be taken for a portable store.
  if (!exeDir.empty() && platform::directoryExists(withTrailingSlash(exeDir) + kStoreRootName))
    return {withTrailingSlash(exeDir), StoreSource::Portable};
  return {DefaultStoreFolder(), StoreSource::Default};
}

std::string ProgramFolder(std::string_view storeFolderSetting) { return LocateStore(storeFolderSetting).folder; }

bool StoreThere(const std::string& folder, bool mayCreate) {
  const std::string dir = withoutTrailingSlash(folder);
  // An existing store root settles it without asking for availability; the rules below matter only
  // where a root would have to be made.
  if (platform::directoryExists(withTrailingSlash(dir) + kStoreRootName)) return true;
  if (platform::directoryExists(dir)) return platform::directoryAvailable(dir);
  if (!mayCreate) return false;
  // The default location may be missing with its parents (a new account
  // has no ~/.local/share); the mount rules still hold where they can be
  // told.
  return !platform::directoryExists(parentOf(dir)) || platform::directoryAvailable(dir);
}

bool HoldsStore(const std::string& folder) {
  const std::string dir = withTrailingSlash(folder);
  // The last test catches a BackUp that exists but is no directory, such as a plain file, so that
  // a move does not try to create its store root over it.
  return platform::directoryExists(dir + kStoreRootName) || platform::fileExists(dir + kListFileName) ||
         platform::fs().stat(dir + kStoreRootName).has_value();
}

namespace {

// Every regular file below dir (relative paths, "/" separated), and every
// directory (so empty mirror folders come along). Links are not followed
// and not copied: the store holds none of its own. False when a directory
// cannot be listed.
bool collect(const std::string& root, const std::string& relative, std::vector<std::string>& files,
             std::vector<std::string>& dirs) {
  auto entries = platform::fs().list(relative.empty() ? root : root + "/" + relative);
  if (!entries) return false;
  for (const auto& e : *entries) {
    if (e.isSymlink || (e.attr & platform::kSpecial)) continue;
    std::string path = relative.empty() ? e.name : relative + "/" + e.name;
    if (e.attr & platform::kDirectory) {
      // A directory is noted before its contents, so parents precede children in dirs. CopyStore
      // relies on this order when it creates them one after another.
      dirs.push_back(path);
      if (!collect(root, path, files, dirs)) return false;
    } else {
      files.push_back(std::move(path));
    }
  }
  return true;
}

bool sameContent(const std::string& a, const std::string& b) {
  auto fa = platform::fs().openRead(a);
  auto fb = platform::fs().openRead(b);
  if (!fa || !fb || fa->size() != fb->size()) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    int64_t na = fa->read(ba.data(), static_cast<int64_t>(ba.size()));
    int64_t nb = fb->read(bb.data(), static_cast<int64_t>(bb.size()));
    // Both reads must return the same count. From here on na stands for both, so a zero means that
    // both files ended together.
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    // Only the first na bytes are compared; after a short read the rest of the buffers is left
    // from the round before.
    if (!std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
  }
}

// Removes dir with everything below it (links themselves, never what they
// point to).
bool removeTree(const std::string& dir) {
  auto entries = platform::fs().list(dir);
  bool ok = entries.has_value();
  if (entries)
    for (const auto& e : *entries) {
      std::string path = dir + "/" + e.name;
      // The recursive call stands before "&& ok" so that one failure does not stop the removal of
      // the remaining entries.
      if ((e.attr & platform::kDirectory) && !e.isSymlink)
        ok = removeTree(path) && ok;
      else
        ok = platform::fs().remove(path) && ok;
    }
  return platform::fs().removeDirectory(dir) && ok;
}

}  // namespace

bool CopyStore(const std::string& from, const std::string& to, Observer& observer, std::string& reason) {
  const std::string src = withoutTrailingSlash(from);
  const std::string dst = withoutTrailingSlash(to);
  if (!platform::directoryExists(dst)) {
    reason = texts::kMoveTargetMissing;
    return false;
  }
  if (HoldsStore(dst)) {
    reason = texts::kMoveTargetHoldsStore;
    return false;
  }
  observer.status(std::string(texts::kMovingStore) + dst + "...");
  std::vector<std::string> files, dirs;
  const std::string srcRoot = src + "/" + kStoreRootName;
  // The whole list is gathered before anything is made in the target, so a folder that cannot be
  // listed leaves the target as it was.
  if (platform::directoryExists(srcRoot) && !collect(srcRoot, "", files, dirs)) {
    reason = std::string(texts::kMoveCopyFailed) + srcRoot;
    return false;
  }
  const std::string dstRoot = dst + "/" + kStoreRootName;
  // Use this only past the HoldsStore check above: it deletes the store root and list file in dst,
  // which are this copy's own only because none were there before.
  auto fail = [&](const char* what, const std::string& path) {
    reason = what + path;
    if (platform::directoryExists(dstRoot)) removeTree(dstRoot);
    platform::fs().remove(dst + "/" + kListFileName);
    return false;
  };
  if (platform::directoryExists(srcRoot) && !platform::createDirectory(dstRoot))
    return fail(texts::kMoveCopyFailed, dstRoot);
  for (const auto& d : dirs)
    if (!platform::createDirectory(dstRoot + "/" + d)) return fail(texts::kMoveCopyFailed, dstRoot + "/" + d);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& f : files) pairs.emplace_back(srcRoot + "/" + f, dstRoot + "/" + f);
  if (platform::fileExists(src + "/" + kListFileName))
    pairs.emplace_back(src + "/" + kListFileName, dst + "/" + kListFileName);
  // The maximum counts copies only; the comparing pass pumps the observer but does not advance the
  // position.
  observer.progressMaximum(static_cast<int64_t>(pairs.size()));
  int64_t done = 0;
  for (const auto& [a, b] : pairs) {
    if (!platform::copyFile(a, b)) return fail(texts::kMoveCopyFailed, a);
    observer.progressPosition(++done);
    observer.pump();
  }
  // Read back: the copy is trusted only once every file compares equal.
  for (const auto& [a, b] : pairs) {
    if (!sameContent(a, b)) return fail(texts::kMoveCompareFailed, b);
    observer.pump();
  }
  observer.progressPosition(0);
  return true;
}

MoveOutcome MoveStore(const std::string& from, const std::string& to, Observer& observer, std::string& reason,
                      const std::function<void()>& switchOver) {
  const std::string target = withoutTrailingSlash(to);
  // Both sides are brought to one trailing slash, so "/mnt/z" and "/mnt/z/" are the same place.
  // The comparison is textual and does not resolve links.
  if (withTrailingSlash(withoutTrailingSlash(from)) == withTrailingSlash(target)) {
    switchOver();
    return MoveOutcome::Switched;
  }
  // Availability is asked before the folder is created, because creating it first could put it on
  // the local disk under an unmounted mount point.
  if (!platform::directoryExists(target) &&
      !(platform::directoryAvailable(target) && platform::createDirectories(target))) {
    reason = std::string(texts::kMoveTargetMissing) + ": " + target;
    return MoveOutcome::Refused;
  }
  // When the target already has a store, only the setting changes; the old store is neither merged
  // nor removed.
  if (!HoldsStore(from) || HoldsStore(target)) {
    switchOver();
    return MoveOutcome::Switched;
  }
  if (!CopyStore(from, target, observer, reason)) return MoveOutcome::Refused;
  // The switch lies between the compared copy and the removal: if the run ends early, the setting
  // names a complete store either way.
  switchOver();
  Journal journal(target + "/" + kStoreRootName);
  if (RemoveStore(from)) {
    journal.record("move", withoutTrailingSlash(from), std::string(texts::kMovingStore) + target);
  } else {
    reason = texts::kMoveRemoveFailed + withoutTrailingSlash(from);
    journal.record("move", withoutTrailingSlash(from), texts::kOutcomeFailed, reason);
  }
  return MoveOutcome::Moved;
}

bool RemoveStore(const std::string& folder) {
  const std::string dir = withoutTrailingSlash(folder);
  bool ok = true;
  // A part that is not there counts as removed, and the list file is tried even when the tree
  // could not be removed in full.
  if (platform::directoryExists(dir + "/" + kStoreRootName)) ok = removeTree(dir + "/" + kStoreRootName);
  if (platform::fileExists(dir + "/" + kListFileName)) ok = platform::fs().remove(dir + "/" + kListFileName) && ok;
  return ok;
}

}  // namespace zapaslon::core
