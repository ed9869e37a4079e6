#include "core/store.h"

#include "core/catalogue.h"
#include "core/textfile.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

// The name part of the first good line with "=" of a catalogue (damaged
// lines passed over); empty when the catalogue is missing or has no such
// line. Reads only as far as needed, by the rules of the text files, so a
// catalogue is read once however long its lines are.
std::string firstCatalogueName(const std::string& path) {
  auto file = platform::fs().openRead(path);
  if (!file) return {};
  std::string found;
  bool done = false;
  TextLineSplitter split(kMaxCatalogueLine, [&](std::string_view line) {
    if (done) return;
    if (auto e = splitCatalogueLine(line)) {
      found = std::string(e->name);
      done = true;
    }
  });
  char buf[8192];
  while (!done) {
    const int64_t n = file->read(buf, sizeof buf);
    if (n <= 0 || !split.feed(std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  if (!done) split.finish();
  return found;
}

}  // namespace

std::string LastDirName(std::string_view path, PathStyle style) {
  size_t p = lastSeparator(path, style);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

StoreLayout::StoreLayout(std::string programFolder, PathStyle style)
    : programFolder_(std::move(programFolder)), style_(style) {
  if (programFolder_.empty() || programFolder_.back() != separator()) programFolder_.push_back(separator());
}

std::string StoreLayout::storeRoot() const { return programFolder_ + kStoreRootName; }
std::string StoreLayout::listFile() const { return programFolder_ + kListFileName; }

std::string StoreLayout::driveLetterOf(std::string_view path) const {
  if (style_ == PathStyle::Windows && !path.empty()) return std::string(1, path[0]);
  return {};
}

std::string StoreLayout::storeFolder(std::string_view folderName) const {
  std::string out = storeRoot();
  out.push_back(separator());
  out.append(folderName);
  return out;
}

std::string StoreLayout::driveFolder(std::string_view folderName, std::string_view path) const {
  std::string out = storeFolder(folderName);
  out.push_back(separator());
  out += kDriveFolderPrefix;
  out += driveLetterOf(path);
  return out;
}

std::string StoreLayout::catalogue(std::string_view folderName, std::string_view path) const {
  return driveFolder(folderName, path) + separator() + kCatalogueName;
}

std::string StoreLayout::ownerFile(std::string_view folderName, std::string_view path) const {
  return driveFolder(folderName, path) + separator() + kOwnerFileName;
}

std::string StoreLayout::fileSystemFile(std::string_view folderName, std::string_view path) const {
  return driveFolder(folderName, path) + separator() + kFileSystemFileName;
}

std::string StoreLayout::mirrorDir(std::string_view folderName, std::string_view dir) const {
  std::string out = storeFolder(folderName);
  out.push_back(separator());
  out += kDriveFolderPrefix;
  if (style_ == PathStyle::Windows) {
    // D:\Work\Docs -> D\Work\Docs: the colon goes, the letter stays as the
    // first component below the drive folder.
    if (dir.size() >= 2) {
      out.push_back(dir[0]);
      out.append(dir.substr(2));
    } else {
      out.append(dir);
    }
  } else {
    if (dir.empty() || dir[0] != '/') out.push_back('/');
    out.append(dir);
  }
  return out;
}

std::string StoreLayout::storePath(std::string_view folderName, std::string_view file) const {
  std::string out = mirrorDir(folderName, directoryOf(file, style_));
  out.push_back(separator());
  out.append(nameOf(file, style_));
  return out;
}

std::string StoreLayout::storeFolderNameOf(std::string_view storePath) const {
  std::string prefix = storeRoot() + separator();
  if (storePath.substr(0, prefix.size()) != prefix) return {};
  std::string_view rest = storePath.substr(prefix.size());
  return std::string(rest.substr(0, rest.find(separator())));
}

std::string StoreLayout::catalogueIn(std::string_view storeFolderPath, std::string_view file) const {
  std::string out(storeFolderPath);
  out.push_back(separator());
  out += kDriveFolderPrefix;
  out += driveLetterOf(file);
  out.push_back(separator());
  out += kCatalogueName;
  return out;
}

namespace {

struct Taken {
  std::string_view dir;
  std::string name;
};

}  // namespace

std::string StoreLayout::storeFolderName(std::string_view dir, const std::vector<std::string>& dirs) const {
  // dir takes its name given the directories listed before it, or all of
  // them when it is not listed.
  std::vector<std::string> upTo;
  for (const auto& d : dirs) {
    upTo.push_back(d);
    if (d == dir) return storeFolderNames(upTo).back();
  }
  upTo.emplace_back(dir);
  return storeFolderNames(upTo, true).back();
}

std::vector<std::string> StoreLayout::storeFolderNames(const std::vector<std::string>& dirs, bool lastIsNew) const {
  // The numbered store folders (name~k) that exist; one listing serves
  // every directory resolved below.
  std::vector<std::string> numbered;
  if (auto entries = platform::fs().list(storeRoot()))
    for (const auto& e : *entries)
      if ((e.attr & platform::kDirectory) && !e.isSymlink && e.name.find('~') != std::string::npos)
        numbered.push_back(e.name);
  // In list order, each directory takes the first name free for it given
  // the ones before it.
  std::vector<Taken> taken;
  auto resolve = [&](std::string_view d, bool registered) {
    std::string base = LastDirName(d, style_);
    // A numbered folder whose owner file names d is d's own, whatever came
    // free before it since (the first of the name removed with its store,
    // or with an empty catalogue): its catalogue is never left behind.
    for (const auto& n : numbered) {
      if (n.size() <= base.size() + 1 || n.compare(0, base.size(), base) != 0 || n[base.size()] != '~') continue;
      if (n.find_first_not_of("0123456789", base.size() + 1) != std::string::npos) continue;
      std::string owner = ownerFile(n, d);
      if (!platform::fileExists(owner)) continue;
      auto lines = readTextFile(owner);
      if (!lines.empty() && lines[0] == d) return n;
    }
    for (int k = 1;; ++k) {
      std::string name = k == 1 ? base : base + "~" + std::to_string(k);
      std::string owner = ownerFile(name, d);
      if (platform::fileExists(owner)) {
        auto lines = readTextFile(owner);
        if (!lines.empty() && lines[0] == d) return name;
        continue;
      }
      bool takenByOther = false;
      for (const auto& t : taken)
        if (t.name == name && t.dir != d && driveLetterOf(t.dir) == driveLetterOf(d)) takenByOther = true;
      if (takenByOther) continue;
      // A registered directory without an owner file elsewhere is the
      // first of its name: the plain folder is its own by its entry in
      // BackUp.ini, whatever its catalogue's first line has come to hold
      // (a damaged line must not move the directory to a new folder and
      // leave its store behind). A newcomer takes it only when its
      // catalogue belongs to no other directory.
      if (registered && k == 1) return name;
      std::string first = firstCatalogueName(catalogue(name, d));
      std::string below = std::string(d) + separator();
      if (first.empty() || first.compare(0, below.size(), below) == 0) return name;
    }
  };
  std::vector<std::string> names;
  names.reserve(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string& d = dirs[i];
    names.push_back(resolve(d, !(lastIsNew && i + 1 == dirs.size())));
    taken.push_back({d, names.back()});
  }
  return names;
}

bool StoreLayout::claimStoreFolder(std::string_view folderName, std::string_view dir) const {
  std::string folder = storeFolder(folderName);
  if (!platform::directoryExists(folder) && !platform::createDirectory(folder)) return false;
  if (folderName == LastDirName(dir, style_)) return true;
  std::string drive = driveFolder(folderName, dir);
  if (!platform::directoryExists(drive) && !platform::createDirectory(drive)) return false;
  std::string owner = ownerFile(folderName, dir);
  if (platform::fileExists(owner)) return true;
  return writeTextFile(owner, {std::string(dir)});
}

}  // namespace zapaslon::core
