// What storing costs the file system, traced through the injectable file
// system: every byte written to any file, every fsync, every rename and
// every flush of a folder, in the order they happen. Storing one file
// writes its store file once and renames it once; the renames of a run are
// made durable, one flush per folder, before the catalogue that names the
// files is written; a group of restored files is flushed before any of
// them is renamed, and each is renamed once.
#include "test_store_util.h"

#include <map>
#include <mutex>
#include <set>

using namespace zapaslon::core;
using namespace zapaslon::core::testing;
namespace platform = zapaslon::platform;

namespace {

// Passes everything to the POSIX file system and keeps the account. The
// store's workers call it from several threads, so the account is kept
// under one lock.
class TracingFileSystem : public zapaslon::testsupport::PassThroughFileSystem {
 public:
  struct Account {
    int64_t bytesWritten = 0;
    int fileSyncs = 0;
    std::vector<std::string>* log = nullptr;
    std::mutex* lock = nullptr;
    void note(std::string line) {
      std::lock_guard<std::mutex> hold(*lock);
      log->push_back(std::move(line));
    }
  };
  Account account{0, 0, &log, &lock};
  std::vector<std::string> log;  // "rename FROM TO", "syncdir DIR", "sync FILE" 
  std::mutex lock;

  std::unique_ptr<platform::File> create(const std::string& p) override { return counted(real.create(p), p); }
  std::unique_ptr<platform::File> openReadWrite(const std::string& p) override {
    return counted(real.openReadWrite(p), p);
  }
  std::unique_ptr<platform::File> createTemporary(const std::string& d, const std::string& p, uint32_t m,
                                                  std::string& path) override {
    auto file = real.createTemporary(d, p, m, path);
    return counted(std::move(file), path);
  }
  bool rename(const std::string& a, const std::string& b) override {
    account.note("rename " + a + " " + b);
    return real.rename(a, b);
  }
  bool syncDirectory(const std::string& d) override {
    account.note("syncdir " + d);
    return real.syncDirectory(d);
  }
  int renames() const { return count("rename "); }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  class CountingFile : public zapaslon::testsupport::PassThroughFile {
   public:
    CountingFile(std::unique_ptr<platform::File> inner, Account& account, std::string path)
        : PassThroughFile(std::move(inner)), account_(account), path_(std::move(path)) {}
    int64_t write(const void* b, int64_t n) override {
      const int64_t done = inner_->write(b, n);
      if (done > 0) {
        std::lock_guard<std::mutex> hold(*account_.lock);
        account_.bytesWritten += done;
      }
      return done;
    }
    bool sync() override {
      {
        std::lock_guard<std::mutex> hold(*account_.lock);
        ++account_.fileSyncs;
      }
      account_.note("sync " + path_);
      return inner_->sync();
    }

   private:
    Account& account_;
    std::string path_;
  };
  std::unique_ptr<platform::File> counted(std::unique_ptr<platform::File> f, const std::string& path) {
    if (!f) return f;
    return std::make_unique<CountingFile>(std::move(f), account, path);
  }
};

class StoreTraceTest : public StoreFixture {};

TEST_F(StoreTraceTest, StoringOneLargeFileWritesItsStoreFileOnceAndRenamesOnce) {
  // 20 MiB, half text and half random bytes: the store file is about 11 MiB.
  const std::string content = textBytes(10 << 20, 51) + randomBytes(10 << 20, 52);
  const std::string src = put("big.bin", content);
  const std::string dir = t / "store";
  fsys::create_directories(dir);
  const std::string zbak = dir + "/big.bin.zbak";
  // An old store file in the way (a plain copy of an earlier state).
  writeBytes(zbak, "old small content");

  TracingFileSystem traced;
  bool stored = false;
  {
    InstalledFileSystem installed(&traced);
    stored = engine.StoreFile(src, dir + "/big.bin");
  }
  ASSERT_TRUE(stored);
  expectStoreArchive(zbak, "big.bin", content);
  const int64_t size = static_cast<int64_t>(fsys::file_size(zbak));
  EXPECT_LE(traced.account.bytesWritten, size + size / 10) << "store file of " << size << " bytes";
  EXPECT_GE(traced.account.bytesWritten, size);
  // One rename, of a temporary file beside the store file, flushed first;
  // the folder's flush is left to the catalogue write.
  ASSERT_EQ(traced.renames(), 1);
  const std::string& rename = traced.log.back();
  const size_t space = rename.find(' ', 7);
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(traced.log, (std::vector<std::string>{"sync " + rename.substr(7, space - 7), rename}))
      << "flushed, then renamed";
  EXPECT_EQ(rename.substr(space + 1), zbak);
  EXPECT_EQ(fsys::path(rename.substr(7, space - 7)).parent_path(), fsys::path(dir));
  EXPECT_EQ(traced.account.fileSyncs, 1);
  std::vector<std::string> left;
  for (const auto& e : fsys::directory_iterator(dir)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"big.bin.zbak"});
  EXPECT_FALSE(state.PendingRenames().Empty());
  EXPECT_TRUE(state.MakeStoreFilesDurable());
  EXPECT_TRUE(state.PendingRenames().Empty());
}

TEST_F(StoreTraceTest, RenamesAreMadeDurableOncePerFolderBeforeTheCatalogue) {
  // Two folders of three files each, both store forms.
  for (const char* folder : {"a", "b"})
    for (const auto& [name, content] :
         {std::pair{"small.txt", textBytes(90, 61)}, {"one.txt", textBytes(5000, 62)}, {"two.bin", randomBytes(700, 63)}})
      put(std::string(folder) + "/" + name, content);

  TracingFileSystem traced;
  AddResult added;
  {
    InstalledFileSystem installed(&traced);
    added = AddDirectoryCommand(state, engine, root);
  }
  ASSERT_EQ(added.outcome, AddOutcome::Done);
  EXPECT_EQ(added.failed, 0);
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 6);

  const std::string catalogue = state.CataloguePath(root);
  const std::string storeA = fsys::path(storeFileOf(root + "/a/one.txt")).parent_path().string();
  const std::string storeB = fsys::path(storeFileOf(root + "/b/one.txt")).parent_path().string();
  // Where the catalogue is renamed into place, and which folders were
  // flushed before.
  size_t catalogueAt = traced.log.size();
  for (size_t i = 0; i < traced.log.size(); ++i)
    if (traced.log[i].size() > catalogue.size() &&
        traced.log[i].compare(traced.log[i].size() - catalogue.size(), catalogue.size(), catalogue) == 0 &&
        traced.log[i].rfind("rename ", 0) == 0)
      catalogueAt = i;
  ASSERT_LT(catalogueAt, traced.log.size()) << "the catalogue was written";
  std::vector<std::string> flushedBefore;
  int storeRenamesBefore = 0;
  for (size_t i = 0; i < catalogueAt; ++i) {
    if (traced.log[i].rfind("syncdir ", 0) == 0) flushedBefore.push_back(traced.log[i].substr(8));
    if (traced.log[i].rfind("rename ", 0) == 0) ++storeRenamesBefore;
  }
  std::sort(flushedBefore.begin(), flushedBefore.end());
  EXPECT_EQ(storeRenamesBefore, 6) << "one rename per store file (BackUp.ini follows the catalogue)";
  // Each store folder once (BackUp.ini's folder is flushed by its own
  // atomic write, after its rename).
  std::vector<std::string> expected{storeA, storeB};
  std::vector<std::string> storeFlushes;
  for (const auto& f : flushedBefore)
    if (f == storeA || f == storeB) storeFlushes.push_back(f);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(storeFlushes, expected);
  // The last store flush comes after the last store rename.
  size_t lastStoreRename = 0, lastStoreFlush = 0;
  for (size_t i = 0; i < catalogueAt; ++i) {
    const std::string& l = traced.log[i];
    if (l.rfind("rename ", 0) == 0 && l.find(".zbak") != std::string::npos) lastStoreRename = i;
    if (l == "syncdir " + storeA || l == "syncdir " + storeB) lastStoreFlush = i;
  }
  EXPECT_LT(lastStoreRename, lastStoreFlush);
  EXPECT_TRUE(state.PendingRenames().Empty());
  // The workers flush the store files in groups: each one is on the device
  // before it is renamed into place.
  for (size_t i = 0; i < catalogueAt; ++i) {
    const std::string& l = traced.log[i];
    if (l.rfind("rename ", 0) != 0 || l.find(".zbak") == std::string::npos) continue;
    const std::string from = l.substr(7, l.find(' ', 7) - 7);
    EXPECT_NE(std::find(traced.log.begin(), traced.log.begin() + static_cast<std::ptrdiff_t>(i), "sync " + from),
              traced.log.begin() + static_cast<std::ptrdiff_t>(i))
        << l;
  }
}

TEST_F(StoreTraceTest, RestoredFilesAreFlushedBeforeTheirRenamesAndRenamedOnce) {
  // A group of restores (two archives and a plain copy, in two folders):
  // every file is flushed once, all of them before the first rename brings
  // any of them to its target, and each reaches its target by one rename
  // from a temporary file in the target's own folder, in the group's order.
  const std::string dir = t / "store";
  fsys::create_directories(dir);
  std::vector<RestoreItem> items;
  std::map<std::string, std::string> contents;
  for (const auto& [name, content] : {std::pair{"doc.txt", textBytes(30000, 71)}, {"sub/tiny.txt", std::string("tiny")},
                                      {"sub/data.bin", randomBytes(8000, 72)}}) {
    const std::string src = put(name, content);
    const std::string storePath = dir + "/" + fsys::path(name).filename().string();
    ASSERT_TRUE(engine.StoreFile(src, storePath));
    writeBytes(src, "changed since");
    RestoreItem item;
    item.storeFile = storePath + ".zbak";
    item.target = src;
    items.push_back(item);
    contents[src] = content;
  }
  TracingFileSystem traced;
  {
    InstalledFileSystem installed(&traced);
    engine.RestoreGroup(items);
  }
  for (const auto& item : items) {
    EXPECT_EQ(item.outcome, RestoreItem::Outcome::Restored) << item.target;
    EXPECT_TRUE(readBytes(item.target) == contents[item.target]) << item.target;
  }
  EXPECT_EQ(traced.account.fileSyncs, 3);
  ASSERT_EQ(traced.log.size(), 6u);
  std::set<std::string> flushed, renamed;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(traced.log[i].rfind("sync ", 0), 0u) << "nothing renamed before the last flush";
    flushed.insert(traced.log[i].substr(5));
    const std::string& rename = traced.log[3 + i];
    ASSERT_EQ(rename.rfind("rename ", 0), 0u) << rename;
    const size_t space = rename.find(' ', 7);
    EXPECT_EQ(rename.substr(space + 1), items[i].target);
    renamed.insert(rename.substr(7, space - 7));
    EXPECT_EQ(fsys::path(rename.substr(7, space - 7)).parent_path(), fsys::path(items[i].target).parent_path());
  }
  EXPECT_EQ(flushed, renamed) << "each file renamed is one flushed";
  // Once the run's renames are made durable, both target folders are among
  // the flushed ones.
  traced.log.clear();
  {
    InstalledFileSystem installed(&traced);
    EXPECT_TRUE(state.MakeStoreFilesDurable());
  }
  for (const std::string& folder : {root, root + "/sub"})
    EXPECT_NE(std::find(traced.log.begin(), traced.log.end(), "syncdir " + folder), traced.log.end()) << folder;
}

}  // namespace
