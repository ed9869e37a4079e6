// The failures real machines produce, on real trees in a temporary folder:
// a registered directory that is an empty mount folder, was emptied or
// deleted, or lies on another file system; an automatic run that would drop
// most of a directory's store files; damaged and unreadable lists and
// catalogues. Real mounts (tmpfs) are used when the tests run as root.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>

#include "core/selective_restore.h"
#include "core/tree_restore.h"
#include "core/store_texts.h"
#include "test_store_util.h"
#include "tests/support/processes.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;
namespace testsupport = zapaslon::testsupport;
namespace platform = zapaslon::platform;

namespace {

// Every entry below dir (relative paths, sorted), to see that nothing was
// written there.
std::vector<std::string> entriesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fsys::exists(dir, ec)) return out;
  for (const auto& e : fsys::recursive_directory_iterator(dir, ec))
    out.push_back(fsys::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The store files below the store root with their bytes.
std::map<std::string, std::string> storeFiles(const std::string& storeRoot) {
  std::map<std::string, std::string> out;
  for (const auto& e : fsys::recursive_directory_iterator(storeRoot))
    if (e.is_regular_file() && e.path().extension() == ".zbak") out[e.path().string()] = readBytes(e.path().string());
  return out;
}

// The catalogue lines of a registered directory, by name.
std::set<std::string> cataloguedNames(BackupState& state, const std::string& root) {
  std::set<std::string> out;
  for (const auto& line : readTextFile(state.CataloguePath(root)))
    if (auto e = splitCatalogueLine(line)) out.insert(std::string(e->name));
  return out;
}

// The folders a lock file's record names (after the holder's line).
std::set<std::string> recordedFolders(const std::string& lockFile) {
  const std::string bytes = readBytes(lockFile);
  std::set<std::string> out;
  for (size_t at = bytes.find('\n') + 1, end; at > 0 && (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
    out.insert(bytes.substr(at, end - at));
  return out;
}

// A tmpfs mounted on a folder for one scope (root only).
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& at, const char* options = "size=4m") : at_(at) {
    fsys::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~TmpfsMount() { unmount(); }
  bool mounted() const { return mounted_; }
  void unmount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

// The POSIX file system, with the device of chosen paths changed, as if
// another file system were mounted there.
class OtherDevice : public testsupport::PassThroughFileSystem {
 public:
  std::string below;  // this path and everything in it
  std::optional<platform::FindData> stat(const std::string& p) override {
    auto d = real.stat(p);
    if (d && !below.empty() && (p == below || p.rfind(below + "/", 0) == 0)) d->device += 1000;
    return d;
  }
};

class SafetyTest : public StoreFixture {
 protected:
  void allAutoOn() {
    state.Settings.AutoReplace = state.Settings.AutoRestore = state.Settings.AutoSave = true;
    state.Settings.AutoSeparate = state.Settings.AutoDelete = true;
  }
  // n files in root (half of them in sub/), added.
  void addTree(int n) {
    for (int i = 0; i < n; ++i) put((i % 2 ? "sub/f" : "f") + std::to_string(i) + ".txt", textBytes(100 + 7 * i, i));
    ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
    ASSERT_EQ(state.BackUpDirs, std::vector<std::string>{root});
  }
};

// With every Auto switch on, a directory whose files are gone at once loses
// no store file and gets nothing written into it, whether the automatic run
// would separate (AutoSeparate) or restore (AutoSeparate off): an empty
// mount folder and an emptied folder are not available; a deleted folder
// and a folder whose files went while its subfolders stayed are held by
// the mass-deletion guard, and a manual run still carries the separations
// out.
TEST_F(SafetyTest, GoneFilesLoseNoStoreFileInAutomaticRuns) {
  enum class Gone { Emptied, FilesOnly, Deleted, OtherFileSystem, UnmountedTmpfs, UnmountedParentTmpfs };
  struct Case {
    const char* what;
    Gone gone;
    bool unavailable;  // shown as not available (else listed as deleted, held)
  };
  const Case cases[] = {
      {"folder emptied", Gone::Emptied, true},
      {"files gone, subfolders left", Gone::FilesOnly, false},
      {"folder deleted", Gone::Deleted, false},
      {"another file system mounted on the folder", Gone::OtherFileSystem, true},
      {"tmpfs mounted on the folder, unmounted", Gone::UnmountedTmpfs, true},
      {"tmpfs mounted above the folder, unmounted", Gone::UnmountedParentTmpfs, false},
  };
  const bool asRoot = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool needsMount = c.gone == Gone::UnmountedTmpfs || c.gone == Gone::UnmountedParentTmpfs;
    if (needsMount && !asRoot) {
      std::printf("skipped \"%s\": mounting a tmpfs needs root\n", c.what);
      continue;
    }
    TempDir place;
    const std::string mountAt = c.gone == Gone::UnmountedParentTmpfs ? place / "medium" : place / "medium/Docs";
    std::unique_ptr<TmpfsMount> medium;
    if (needsMount) {
      medium = std::make_unique<TmpfsMount>(mountAt);
      ASSERT_TRUE(medium->mounted());
    }
    root = place / "medium/Docs";
    files.clear();
    state.BackUpDirs.clear();
    ASSERT_TRUE(writeTextFile(home + "/BackUp.ini", {}));
    fsys::remove_all(home + "/BackUp/Docs");
    allAutoOn();
    addTree(30);
    state.CheckChanges();
    ASSERT_TRUE(state.Changes.empty());
    const auto before = storeFiles(home + "/BackUp");
    ASSERT_EQ(before.size(), 30u);
    const std::string catalogue = readBytes(state.CataloguePath(root));

    OtherDevice other;
    std::unique_ptr<InstalledFileSystem> installed;
    switch (c.gone) {
      case Gone::Emptied: fsys::remove_all(root); fsys::create_directory(root); break;
      case Gone::FilesOnly:
        for (const auto& [path, content] : files) fsys::remove(path);
        break;
      case Gone::Deleted: fsys::remove_all(root); break;
      case Gone::OtherFileSystem:
        other.below = root;
        installed = std::make_unique<InstalledFileSystem>(&other);
        break;
      case Gone::UnmountedTmpfs: medium->unmount(); break;
      case Gone::UnmountedParentTmpfs: medium->unmount(); break;
    }
    const auto sourceBefore = entriesBelow(place / "medium");

    for (bool separate : {true, false}) {
      state.Settings.AutoSeparate = separate;
      state.CheckChanges();
      const std::string unavailableLine = "Директория \"" + root + "\" не доступна ...";
      const bool shown = std::find(state.ChangeListLines.begin(), state.ChangeListLines.end(), unavailableLine) !=
                         state.ChangeListLines.end();
      EXPECT_EQ(shown, c.unavailable);
      if (c.gone == Gone::OtherFileSystem) {
        // Nothing else changed: the catalogue names exactly the files there.
        EXPECT_TRUE(state.Changes.empty());
      } else if (!c.unavailable) {
        EXPECT_EQ(state.Changes.size(), 30u);
      } else {
        EXPECT_TRUE(state.Changes.empty());
      }
      ApplyActions(state, engine, true);
      EXPECT_EQ(storeFiles(home + "/BackUp"), before) << "no store file lost";
      EXPECT_EQ(readBytes(state.CataloguePath(root)), catalogue) << "the catalogue keeps every line";
      EXPECT_EQ(entriesBelow(place / "medium"), sourceBefore) << "nothing written into the source";
      if (!c.unavailable) {
        EXPECT_EQ(state.Changes.size(), 30u) << "the records stay listed as proposals";
        EXPECT_NE(lastStatus().find("Директория \"" + root + "\": пропало файлов 30 из 30"), std::string::npos)
            << lastStatus();
      }
    }
    if (!c.unavailable) {
      // The user looked and means it: a manual run separates them all.
      state.Settings.AutoSeparate = true;
      state.CheckChanges();
      OkCommand(state, engine);
      EXPECT_TRUE(storeFiles(home + "/BackUp").empty());
      EXPECT_EQ(readTextFile(state.CataloguePath(root)), std::vector<std::string>{});
    }
  }
}

// The guard's edge: more than half of the catalogued files and at least
// 20. Below it an automatic run separates (and deletes) as before.
TEST_F(SafetyTest, MassDeletionGuardTakesMoreThanHalfAndAtLeastTwenty) {
  struct Case {
    int files, deleted;
    bool held;
  };
  const Case cases[] = {{40, 20, false}, {40, 21, true}, {19, 19, false}, {30, 19, false}, {60, 40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.deleted) + " of " + std::to_string(c.files));
    files.clear();
    fsys::remove_all(root);
    fsys::remove_all(home + "/BackUp/Docs");
    ASSERT_TRUE(writeTextFile(home + "/BackUp.ini", {}));
    state.BackUpDirs.clear();
    allAutoOn();
    addTree(c.files);
    fsys::create_directories(root + "/keep");  // never empty: the guard decides
    std::vector<std::string> gone;
    for (const auto& [path, content] : files)
      if (static_cast<int>(gone.size()) < c.deleted) gone.push_back(path);
    for (const auto& p : gone) fsys::remove(p);
    state.CheckChanges();
    ASSERT_EQ(state.Changes.size(), static_cast<size_t>(c.deleted));
    ApplyActions(state, engine, true);
    const size_t left = storeFiles(home + "/BackUp").size();
    EXPECT_EQ(left, static_cast<size_t>(c.held ? c.files : c.files - c.deleted));
    EXPECT_EQ(state.Changes.size(), c.held ? static_cast<size_t>(c.deleted) : 0u);
    EXPECT_EQ(lastStatus().find("пропало файлов") != std::string::npos, c.held) << lastStatus();
    EXPECT_EQ(state.HeldDirectories.size(), c.held ? 1u : 0u);
  }
}

}  // namespace

namespace {

// Damaged catalogues: the good lines still count, every damaged line and
// every line naming no file of the tree is passed over and counted in a
// line above the records, and no record of one ever reaches the disk: a
// manual run (which carries out every action) creates nothing in the tree
// and drops no store file.
TEST_F(SafetyTest, DamagedCataloguesCreateNothing) {
  addTree(4);
  const std::string cat = state.CataloguePath(root);
  const std::vector<std::string> good = readTextFile(cat);
  ASSERT_EQ(good.size(), 4u);
  std::string crlf, lf;
  for (const auto& l : good) crlf += l + "\r\n", lf += l + "\n";
  std::string garbage = randomBytes(200000, 7);
  std::replace(garbage.begin(), garbage.end(), '\x1a', 'z');
  const std::string bigLine = root + "/" + std::string(64 << 20, 'x') + "=1\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int damaged;
    size_t created;  // files listed as created (their lines were lost)
  };
  const Case cases[] = {
      {"CR LF became LF", lf, 0, 0},
      {"LF and CR LF mixed", good[0] + "\n" + good[1] + "\r\n" + good[2] + "\r" + good[3], 0, 0},
      {"a NUL in a line", crlf + root + std::string("/sub/ghost\0.txt=123\r\n", 21), 1, 0},
      {"LF inside a name splits it into lines that name nothing", crlf + root + "/a\nb/c.txt=5\r\n", 2, 0},
      {"lines naming files elsewhere",
       crlf + "/etc/passwd=1\r\n" + root + "/../outside.txt=1\r\n" + root + "//x=1\r\n" + root + "=1\r\nnoequals\r\n",
       5, 0},
      {"a 64 MiB line", good[0] + "\r\n" + bigLine + good[1] + "\r\n" + good[2] + "\r\n" + good[3] + "\r\n", 1, 0},
      {"binary garbage (without Ctrl-Z, which would end it early)", garbage, -1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto storeBefore = storeFiles(home + "/BackUp");
    writeBytes(cat, c.bytes);
    const auto sourceBefore = entriesBelow(root);
    state.Settings.AutoSeparate = false;  // deleted files would be restored
    state.CheckChanges();
    EXPECT_EQ(state.Changes.size(), c.created);
    for (const auto& r : state.Changes) EXPECT_EQ(r.Kind, ckCreated) << r.FileName;
    const std::string damagedLine = "Каталог \"" + cat + "\" повреждён, пропущено строк: ";
    const bool saysDamaged =
        !state.ChangeListLines.empty() && state.ChangeListLines[0].rfind(damagedLine, 0) == 0;
    EXPECT_EQ(saysDamaged, c.damaged != 0) << ::testing::PrintToString(state.ChangeListLines);
    if (c.damaged > 0) {
      EXPECT_EQ(state.ChangeListLines[0], damagedLine + std::to_string(c.damaged));
    }
    if (c.created == 0) {
      state.Settings.AutoSeparate = true;  // and now they would be separated
      state.CheckChanges();
      OkCommand(state, engine);
      EXPECT_EQ(entriesBelow(root), sourceBefore);
      EXPECT_EQ(storeFiles(home + "/BackUp"), storeBefore);
    }
  }
}

// A catalogue or list that cannot be read is said to be unreadable; it is
// never read as empty, so there is no "Изменений нет...", no record, and it
// is not rewritten.
TEST_F(SafetyTest, UnreadableCatalogueAndListAreSaidSo) {
  addTree(4);
  const std::string cat = state.CataloguePath(root);
  fsys::remove(cat);
  fsys::create_directory(cat);
  put("new.txt", "new");
  state.CheckChanges();
  EXPECT_EQ(state.ChangeListLines,
            std::vector<std::string>{"Каталог \"" + cat + "\" не читается, директория \"" + root + "\" не проверена ..."});
  EXPECT_TRUE(state.Changes.empty());
  OkCommand(state, engine);
  EXPECT_TRUE(fsys::is_directory(cat));

  const std::string list = home + "/BackUp.ini";
  fsys::remove(list);
  fsys::create_directory(list);
  state.LoadBackUpDirs();
  EXPECT_TRUE(state.BackUpDirs.empty());
  state.CheckChanges();
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Список директорий \"" + list + "\" не читается ..."});
  EXPECT_FALSE(state.RegisterBackUpDir(t / "other"));
  EXPECT_TRUE(fsys::is_directory(list));
}

// BackUp.ini with a NUL in a line (which cut the path short and made every
// listing read the root's entries), or with its CR LF turned into LF.
TEST_F(SafetyTest, DamagedListLinesAreIgnored) {
  addTree(2);
  const std::string list = home + "/BackUp.ini";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> dirs;
    int damaged;
  };
  const Case cases[] = {
      {"CR LF became LF", root + "\n", {root}, 0},
      {"a NUL in a line", std::string("/\0tmp\r\n", 7) + root + "\r\n", {root}, 1},
      {"an escape sequence in a line", "\x1b[31m/\r\n" + root + "\r\n", {root}, 1},
      {"a line longer than a path", std::string(kMaxPathBytes + 1, '/') + "\r\n" + root + "\r\n", {root}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(list, c.bytes);
    state.LoadBackUpDirs();
    EXPECT_EQ(state.BackUpDirs, c.dirs);
    state.CheckChanges();
    std::vector<std::string> expected;
    if (c.damaged) expected.push_back("Список директорий \"" + list + "\" повреждён, пропущено строк: 1");
    expected.emplace_back("Изменений нет...");
    EXPECT_EQ(state.ChangeListLines, expected);
    EXPECT_EQ(state.FileCount, 2);
  }
}

}  // namespace

namespace {

// A registered directory keeps its store folder whatever the first line of
// its catalogue has come to hold; a newcomer of the same last name still
// keeps off a catalogue that belongs to another directory.
TEST_F(SafetyTest, ADamagedFirstLineNeverReHomesADirectory) {
  addTree(3);
  const std::string cat = state.CataloguePath(root);
  const std::string good = readBytes(cat);
  for (const std::string& first : {std::string("/elsewhere/x.txt=1\r\n"), std::string("\0garbage=1\r\n", 12),
                                  std::string("no equals at all\r\n")}) {
    SCOPED_TRACE(::testing::PrintToString(first));
    writeBytes(cat, first + good);
    BackupState restarted{StoreLayout(home, PathStyle::Posix)};
    restarted.LoadBackUpDirs();
    EXPECT_EQ(restarted.StoreFolderName(root), "Docs");
    restarted.CheckChanges();
    EXPECT_TRUE(restarted.Changes.empty());
    EXPECT_FALSE(fsys::exists(home + "/BackUp/Docs~2"));
  }
  // Removed from the list, its catalogue keeps the name from a newcomer.
  ASSERT_TRUE(state.RemoveBackUpDir(0));
  EXPECT_EQ(state.StoreFolderName(t / "other/Docs"), "Docs~2");
}

}  // namespace

namespace {

// A disk of a given number of bytes under one folder: writes of files
// made there take from one budget and come up short once it is spent, as
// on a full disk; removing files gives nothing back. Temporary files can
// be refused in chosen folders.
class SmallDisk : public testsupport::PassThroughFileSystem {
 public:
  std::string under;
  int64_t budget = 0;
  std::function<bool(const std::string& dir)> refuseTemporaryIn;

  class Budgeted : public testsupport::PassThroughFile {
   public:
    Budgeted(std::unique_ptr<platform::File> inner, int64_t& budget)
        : PassThroughFile(std::move(inner)), budget_(budget) {}
    int64_t write(const void* b, int64_t n) override {
      const int64_t take = std::min(n, budget_);
      if (take <= 0) return 0;
      const int64_t wrote = inner_->write(b, take);
      if (wrote > 0) budget_ -= wrote;
      return wrote;
    }

   private:
    int64_t& budget_;
  };

  bool mine(const std::string& p) const { return p.rfind(under + "/", 0) == 0; }
  std::unique_ptr<platform::File> wrap(std::unique_ptr<platform::File> f, const std::string& p) {
    if (!f || !mine(p)) return f;
    return std::make_unique<Budgeted>(std::move(f), budget);
  }
  std::unique_ptr<platform::File> create(const std::string& p) override { return wrap(real.create(p), p); }
  std::unique_ptr<platform::File> openReadWrite(const std::string& p) override {
    return wrap(real.openReadWrite(p), p);
  }
  std::unique_ptr<platform::File> createTemporary(const std::string& d, const std::string& pre, uint32_t mode,
                                                  std::string& path) override {
    if (refuseTemporaryIn && refuseTemporaryIn(d)) return nullptr;
    auto f = real.createTemporary(d, pre, mode, path);
    return wrap(std::move(f), path);
  }
  std::string makeTempFile(const std::string& d, const std::string& pre) override {
    if (refuseTemporaryIn && refuseTemporaryIn(d)) return {};
    return real.makeTempFile(d, pre);
  }
  // The folder (a catalogue's) takes no temporary file, so nothing is
  // written there.
  void refuseTemporariesIn(const std::string& folder) {
    refuseTemporaryIn = [folder](const std::string& d) { return d == folder || d == folder + "/"; };
  }
};

// Every catalogue line names a store file that holds its file's content,
// and a directory that is not registered has no store file at all: what
// the store says it holds is what it holds.
void expectStoreIsTheTruth(SafetyTest& t, BackupState& state, const std::string& home, const std::string& root,
                           const std::map<std::string, std::string>& files) {
  const auto inStore = storeFiles(home + "/BackUp");
  const bool registered = std::find(state.BackUpDirs.begin(), state.BackUpDirs.end(), root) != state.BackUpDirs.end();
  if (!registered) {
    EXPECT_TRUE(inStore.empty()) << "an unregistered directory leaves no store file";
    EXPECT_FALSE(fsys::exists(state.CataloguePath(root)));
    return;
  }
  std::map<std::string, std::string> catalogued;
  for (const auto& line : readTextFile(state.CataloguePath(root))) {
    auto e = splitCatalogueLine(line);
    ASSERT_TRUE(e);
    catalogued[std::string(e->name)] = files.at(std::string(e->name));
  }
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", catalogued), static_cast<int>(catalogued.size()));
  // The check lists exactly the files without a line, as created.
  state.CheckChanges();
  std::set<std::string> created, expected;
  for (const auto& c : state.Changes) {
    EXPECT_EQ(c.Kind, ckCreated) << c.FileName;
    created.insert(c.FileName);
  }
  for (const auto& [path, content] : files)
    if (!catalogued.count(path)) expected.insert(path);
  EXPECT_EQ(created, expected);
  (void)t;
}

// The store fills up while a directory is added: the closing status
// counts the failures and the failed writes are named; the store then holds
// only what its catalogue records (a directory that could not be
// registered leaves nothing); once there is space again, the check and a
// new run record exactly what is missing.
TEST_F(SafetyTest, AFullStoreRecordsOnlyWhatItHolds) {
  struct Case {
    const char* what;
    int64_t budget;          // bytes the store takes
    bool refuseCatalogue;    // the catalogue's folder takes no temporary file
    bool registered;         // BackUp.ini could be written
  };
  for (int i = 0; i < 12; ++i) put("f" + std::to_string(i) + ".bin", randomBytes(20000, 100 + i));
  const Case cases[] = {
      {"full halfway through the files", 6 * 20200, false, false},
      {"room for the files, not for the catalogue", 1 << 30, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fsys::remove_all(home + "/BackUp/Docs");
    fsys::remove(home + "/BackUp.ini");
    state.LoadBackUpDirs();
    SmallDisk disk;
    disk.under = home;
    disk.budget = c.budget;
    if (c.refuseCatalogue) disk.refuseTemporariesIn(home + "/BackUp/Docs/Root_");
    AddResult added;
    {
      InstalledFileSystem installed(&disk);
      added = AddDirectoryCommand(state, engine, root);
    }
    EXPECT_GT(added.failed, 0);
    EXPECT_NE(lastStatus().find("не удалось: "), std::string::npos) << lastStatus();
    std::set<std::string> failedWrites;
    for (const auto& f : state.Failures) failedWrites.insert(f.reason);
    EXPECT_TRUE(failedWrites.count("не удалось записать каталог")) << ::testing::PrintToString(failedWrites);
    EXPECT_EQ(failedWrites.count("не удалось записать список директорий") == 1, !c.registered);
    EXPECT_EQ(state.BackUpDirs, c.registered ? std::vector<std::string>{root} : std::vector<std::string>{});
    expectStoreIsTheTruth(*this, state, home, root, files);

    // Space again: a new add (not registered) or the action run (registered)
    // records everything.
    if (c.registered)
      OkCommand(state, engine);
    else
      ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
    state.CheckChanges();
    EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
    EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 12);
  }
}

// The store fills up during an action run: the store files it added whose
// catalogue lines could not be written are removed (no catalogue would
// ever name them), so that the store holds what its catalogues record and
// the check lists those files as created; once there is space, the next
// run records them.
TEST_F(SafetyTest, AFullStoreInAnActionRunLeavesNoStoreFileWithoutALine) {
  for (int i = 0; i < 6; ++i) put("f" + std::to_string(i) + ".bin", randomBytes(3000, 200 + i));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  for (int i = 0; i < 5; ++i) put("sub/new" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"), randomBytes(i % 2 ? 4000 : 90, 300 + i));
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 5u);
  SmallDisk disk;
  disk.under = home;
  disk.budget = int64_t(1) << 30;
  disk.refuseTemporariesIn(home + "/BackUp/Docs/Root_");
  {
    InstalledFileSystem installed(&disk);
    EXPECT_GT(OkCommand(state, engine), 0);
  }
  EXPECT_NE(lastStatus().find("не удалось: "), std::string::npos) << lastStatus();
  std::set<std::string> stored, catalogued;
  for (const auto& [path, bytes] : storeFiles(home + "/BackUp")) stored.insert(path);
  for (const auto& name : cataloguedNames(state, root)) catalogued.insert(storeFileOf(name));
  EXPECT_EQ(stored, catalogued) << "no store file without its catalogue line";
  expectStoreIsTheTruth(*this, state, home, root, files);
  EXPECT_EQ(OkCommand(state, engine), 0);
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 11);
}

// Before a changed file's store file is replaced its catalogue line is
// marked on disk; when that write fails (the catalogue's folder is full),
// the store file is left as it was, so the line and the store file still
// agree on the old content, and the failure names the catalogue.
TEST_F(SafetyTest, AReplacementWhoseMarkCannotBeWrittenKeepsTheOldStoreFile) {
  for (int i = 0; i < 4; ++i) put("f" + std::to_string(i) + ".bin", randomBytes(3000, 400 + i));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  const auto before = files;
  for (int i = 0; i < 2; ++i)
    put("f" + std::to_string(i) + ".bin", randomBytes(3500, 500 + i), localTime(2022, 5, 6, 7, 8, 10));
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 2u);
  SmallDisk disk;
  disk.under = home;
  disk.budget = int64_t(1) << 30;
  disk.refuseTemporariesIn(home + "/BackUp/Docs/Root_");
  {
    InstalledFileSystem installed(&disk);
    EXPECT_GT(OkCommand(state, engine), 0);
  }
  ASSERT_FALSE(state.Failures.empty());
  for (const auto& f : state.Failures) EXPECT_EQ(f.reason.rfind("не удалось записать каталог", 0), 0u) << f.path;
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", before), 4) << "the store holds what the catalogue claims";
  EXPECT_EQ(OkCommand(state, engine), 0);
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 4);
}

// The same with a real 10 MiB tmpfs as the program folder (root only):
// whatever the disk lets through, the store holds what it records, and
// after the tmpfs grows the check and an action run complete it.
TEST_F(SafetyTest, ARealFullTmpfsStoreRecordsOnlyWhatItHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir place;
  const std::string small = place / "prog";
  TmpfsMount disk(small, "size=10m");
  ASSERT_TRUE(disk.mounted());
  BackupState onTmpfs{StoreLayout(small, PathStyle::Posix)};
  onTmpfs.setObserver(&seen);
  ASSERT_TRUE(onTmpfs.CreateStoreRoot());
  zapaslon::engine::EngineContext ctx;
  StoreEngine smallEngine{onTmpfs, ctx};
  for (int i = 0; i < 16; ++i) put("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin", randomBytes(1 << 20, i));
  const AddResult added = AddDirectoryCommand(onTmpfs, smallEngine, root);
  EXPECT_GT(added.failed, 0);
  EXPECT_NE(seen.statuses.back().find("не удалось: "), std::string::npos) << seen.statuses.back();
  expectStoreIsTheTruth(*this, onTmpfs, small, root, files);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0);
  if (onTmpfs.BackUpDirs.empty())
    ASSERT_EQ(AddDirectoryCommand(onTmpfs, smallEngine, root).failed, 0);
  else
    EXPECT_EQ(OkCommand(onTmpfs, smallEngine), 0);
  onTmpfs.CheckChanges();
  EXPECT_EQ(onTmpfs.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
  EXPECT_EQ(expectStoreHolds(small + "/BackUp", files), 16);
}

}  // namespace

namespace {

// Private by default: the store root is made 0700, a store file is never
// wider than its source (a plain copy and an archive alike), catalogues and
// lists are 0600, and the restores' temporary folder is 0700.
TEST_F(SafetyTest, StoreFilesAreNeverWiderThanTheirSources) {
  fsys::remove_all(home + "/BackUp");
  ASSERT_TRUE(state.CreateStoreRoot());
  EXPECT_EQ(modeOf(home + "/BackUp"), 0700u);
  struct Case {
    const char* name;
    size_t size;
    uint32_t mode;
  };
  const Case cases[] = {{"private-small.txt", 40, 0600},  {"private-big.bin", 5000, 0600},
                        {"readonly-big.bin", 5000, 0400}, {"shared-big.bin", 5000, 0644},
                        {"group-small.txt", 60, 0640},    {"script-big.sh", 3000, 0755}};
  for (const auto& c : cases) ::chmod(put(c.name, textBytes(c.size, 9)).c_str(), c.mode);
  ::chmod(root.c_str(), 0700);
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  for (const auto& c : cases) {
    const uint32_t stored = modeOf(storeFileOf(root + "/" + c.name));
    EXPECT_EQ(stored & ~c.mode, 0u) << c.name << ": " << std::oct << stored << " is wider than " << c.mode;
  }
  EXPECT_EQ(modeOf(state.CataloguePath(root)), 0600u);
  EXPECT_EQ(modeOf(home + "/BackUp.ini"), 0600u);
  // A restore brings the source's own mode back.
  fsys::remove(root + "/shared-big.bin");
  fsys::remove(root + "/readonly-big.bin");
  state.CheckChanges();
  OkCommand(state, engine);
  EXPECT_EQ(modeOf(root + "/shared-big.bin"), 0644u);
  EXPECT_EQ(modeOf(root + "/readonly-big.bin"), 0400u);
}

// A store that cannot be written (a read-only mount; here the file system
// refuses every change below the store root): the action run restores
// deleted files and the selective restore writes one, extracting beside
// the target, and nothing is left there.
TEST_F(SafetyTest, RestoresWorkFromAReadOnlyStore) {
  put("big.txt", textBytes(20000, 1));
  put("sub/small.txt", "small");
  put("sub/other.bin", randomBytes(3000, 2));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  for (const auto& [path, content] : files) fsys::remove(path);

  struct ReadOnlyBelow : testsupport::PassThroughFileSystem {
    std::string below;
    bool in(const std::string& p) const { return p == below || p.rfind(below + "/", 0) == 0; }
    std::unique_ptr<platform::File> create(const std::string& p) override { return in(p) ? nullptr : real.create(p); }
    std::unique_ptr<platform::File> openReadWrite(const std::string& p) override {
      return in(p) ? nullptr : real.openReadWrite(p);
    }
    std::unique_ptr<platform::File> createTemporary(const std::string& d, const std::string& pre, uint32_t m,
                                                    std::string& path) override {
      return in(d) ? nullptr : real.createTemporary(d, pre, m, path);
    }
    std::string makeTempFile(const std::string& d, const std::string& pre) override {
      return in(d) ? std::string{} : real.makeTempFile(d, pre);
    }
    bool makeDirectory(const std::string& p) override { return !in(p) && real.makeDirectory(p); }
    bool remove(const std::string& p) override { return !in(p) && real.remove(p); }
    bool rename(const std::string& a, const std::string& b) override { return !in(a) && !in(b) && real.rename(a, b); }
  } readOnly;
  readOnly.below = home;
  const auto storeBefore = storeFiles(home + "/BackUp");
  {
    InstalledFileSystem installed(&readOnly);
    state.Settings.AutoSeparate = false;
    state.CheckChanges();
    ASSERT_EQ(state.Changes.size(), 3u);
    EXPECT_EQ(OkCommand(state, engine), 0);
  }
  for (const auto& [path, content] : files) EXPECT_TRUE(readBytes(path) == content) << path;
  EXPECT_EQ(storeFiles(home + "/BackUp"), storeBefore);
  std::vector<std::string> leftovers;
  for (const auto& e : fsys::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".zapaslon-", 0) == 0) leftovers.push_back(e.path().string());
  EXPECT_TRUE(leftovers.empty()) << ::testing::PrintToString(leftovers);
}

// Real read-only mounts (root only): the store on a tmpfs remounted
// read-only.
TEST_F(SafetyTest, RestoresWorkFromAReadOnlyMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir place;
  const std::string ro = place / "prog";
  TmpfsMount disk(ro, "size=16m");
  ASSERT_TRUE(disk.mounted());
  auto onTmpfs = std::make_unique<BackupState>(StoreLayout(ro, PathStyle::Posix));
  ASSERT_TRUE(onTmpfs->CreateStoreRoot());
  put("big.txt", textBytes(20000, 3));
  put("sub/small.txt", "tiny");
  {
    zapaslon::engine::EngineContext ctx;
    StoreEngine e{*onTmpfs, ctx};
    ASSERT_EQ(AddDirectoryCommand(*onTmpfs, e, root).failed, 0);
  }
  ASSERT_EQ(::mount("tmpfs", ro.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16m"), 0);
  for (const auto& [path, content] : files) fsys::remove(path);
  zapaslon::engine::EngineContext ctx;
  StoreEngine e{*onTmpfs, ctx};
  onTmpfs->CheckChanges();
  ASSERT_EQ(onTmpfs->Changes.size(), 2u);
  EXPECT_EQ(OkCommand(*onTmpfs, e), 0);
  for (const auto& [path, content] : files) EXPECT_TRUE(readBytes(path) == content) << path;
  // The selective restore to another name, beside a file of the stored name
  // and what a killed restore left there (removed first: no record of it
  // could be kept).
  writeBytes(t / "out/big.txt", "keep me");
  writeBytes(t / ("out/.zapaslon-tmp-" + std::to_string(testsupport::goneProcessId()) + "-0123456789"), "left");
  struct Given : RestoreDialogs {
    std::string from, to;
    std::optional<std::string> chooseStoreFile(const std::string&, const std::string&, const std::string&) override {
      return from;
    }
    std::optional<std::string> chooseTarget(const std::string&, const std::string&) override { return to; }
  } given;
  given.from = onTmpfs->Layout().storePath(onTmpfs->StoreFolderName(root), root + "/big.txt") + ".zbak";
  given.to = t / "out/renamed.txt";
  EXPECT_EQ(SelectiveRestore(*onTmpfs, e, given), RestoreOutcome::Restored);
  EXPECT_TRUE(readBytes(t / "out/renamed.txt") == files[root + "/big.txt"]);
  EXPECT_EQ(readBytes(t / "out/big.txt"), "keep me");
  EXPECT_EQ(entriesBelow(t / "out"), (std::vector<std::string>{"big.txt", "renamed.txt"}));
  ::mount("tmpfs", ro.c_str(), "tmpfs", MS_REMOUNT, "size=16m");
}

// What a killed run leaves in the store (its lock file still marked) goes
// at the next operation; a store whose last run ended cleanly is not
// walked for it, and files of other names stay.
TEST_F(SafetyTest, TemporariesOfAKilledRunGoAtTheNextOperation) {
  put("a.txt", textBytes(3000, 4));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  const std::string mirror = fsys::path(storeFileOf(root + "/a.txt")).parent_path().string();
  const std::vector<std::string> leftovers = {
      mirror + "/.zapaslon-tmp-123abc", mirror + "/.zapaslon-part-x1", home + "/.zapaslon-part-list",
      home + "/BackUp/.restore-999-1/.zapaslon-part-y", home + "/BackUp/Docs/Root_/.zapaslon-part-cat"};
  const std::vector<std::string> kept = {mirror + "/zapaslon-tmp-not-ours", home + "/BackUp/Docs/.restore-inner",
                                         mirror + "/.zapaslon-tmp-a-source-file.zbak",
                                         home + "/BackUp/.restore-notes/a.txt.zbak"};
  auto plant = [&] {
    for (const auto& p : leftovers) writeBytes(p, "left");
    for (const auto& p : kept) writeBytes(p, "mine");
  };
  plant();
  // Released cleanly: no sweep.
  state.CheckChanges();
  for (const auto& p : leftovers) EXPECT_TRUE(fsys::exists(p)) << p;
  // The mark of a holder that died.
  writeBytes(home + "/BackUp/BackUp.lock", "4242\n");
  state.CheckChanges();
  for (const auto& p : leftovers) EXPECT_FALSE(fsys::exists(p)) << p;
  EXPECT_FALSE(fsys::exists(home + "/BackUp/.restore-999-1"));
  for (const auto& p : kept) EXPECT_EQ(readBytes(p), "mine") << p;
  EXPECT_EQ(readBytes(home + "/BackUp/BackUp.lock"), "") << "released: the mark is gone";
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 1);
}

// What a killed restore leaves beside its targets in a registered
// directory is never stored, catalogued or listed; the walks remove it
// when its maker is gone and keep a live run's. Names that only look like
// the program's (and a link of such a name) are files and folders like
// any other.
TEST_F(SafetyTest, TheProgramsTemporariesInATreeAreNeverBackedUp) {
  put("a.txt", textBytes(3000, 8));
  const std::string gone = std::to_string(testsupport::goneProcessId());
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> stale = {
      root + "/.zapaslon-tmp-" + gone + "-0a1b2c3d4e", root + "/sub/.zapaslon-part-" + gone + "-0a1b2c3d4e",
      root + "/sub/.zapaslon-restore-" + gone + "-0a1b2c3d4e",
      root + "/.zapaslon-restore-" + gone + "-zzzzzzzzzz"};  // a folder a restore extracted into
  auto plant = [&] {
    for (size_t i = 0; i + 1 < stale.size(); ++i) writeBytes(stale[i], "half written");
    writeBytes(stale.back() + "/.zapaslon-part-" + gone + "-0123456789", "half written");
    writeBytes(stale.back() + "/a.txt", "extracted");
  };
  plant();
  const std::string live = root + "/.zapaslon-part-" + self + "-0a1b2c3d4e";
  writeBytes(live, "a run of this process is writing it");
  for (const std::string& name : {std::string(".zapaslon-tmp-notes.txt"), "sub/.zapaslon-part-" + gone + "-abc",
                                  ".zapaslon-restore-" + gone + "-abcdefghij.txt",
                                  ".zapaslon-tmp-" + gone + "-abcdefghij/inner.txt"})  // a folder: only restores make folders
    put(name, "the user's own");
  TempDir outside;
  writeBytes(outside / (".zapaslon-tmp-" + gone + "-0123456789"), "outside, do not touch");
  const std::string link = root + "/.zapaslon-restore-" + gone + "-1111111111";
  fsys::create_directory_symlink(outside.str(), link);

  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  std::set<std::string> expected;
  for (const auto& [path, content] : files) expected.insert(path);
  EXPECT_EQ(cataloguedNames(state, root), expected);
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), static_cast<int>(files.size()));
  for (const auto& p : stale) EXPECT_FALSE(fsys::exists(storeFileOf(p).substr(0, storeFileOf(p).size() - 5))) << p;
  for (const auto& p : {stale[0], stale[1], stale[2], live}) EXPECT_FALSE(fsys::exists(storeFileOf(p))) << p;
  for (const auto& p : stale) EXPECT_FALSE(fsys::exists(p)) << p;
  EXPECT_TRUE(fsys::exists(live));
  EXPECT_TRUE(fsys::is_symlink(link));
  EXPECT_EQ(entriesBelow(outside.str()), std::vector<std::string>{".zapaslon-tmp-" + gone + "-0123456789"});

  // A check meets them as well: listed nothing, the stale ones gone.
  plant();
  EXPECT_EQ(checkLines(), std::vector<std::string>{texts::kNoChanges});
  for (const auto& p : stale) EXPECT_FALSE(fsys::exists(p)) << p;
  EXPECT_TRUE(fsys::exists(live));
}

// A restore records the folders it makes temporaries in, in the store
// lock's file, before the first one; the next holder after a killed run
// sweeps exactly those folders (the dead run's temporaries go; a live
// run's, the user's files and what lies behind a link stay) and keeps them
// recorded until it ends cleanly.
TEST_F(SafetyTest, TheFoldersARestoreWroteIntoAreSweptAfterAKill) {
  put("a.txt", textBytes(3000, 9));
  put("sub/b.txt", "small");
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  const std::string lock = home + "/BackUp/BackUp.lock";
  const std::string target = t / "out";
  const std::string self = std::to_string(::getpid());
  // What the lock file holds while the restore runs (the command takes the
  // lock itself, as the window's restore does).
  std::set<std::string> whileRunning;
  bool marked = false;
  seen.onPump = [&](int64_t) {
    const std::string bytes = readBytes(lock);
    marked = marked || bytes.rfind(self + "\n", 0) == 0;
    for (const auto& dir : recordedFolders(lock)) whileRunning.insert(dir);
  };
  EXPECT_EQ(RestoreDirectoryCommand(state, engine, root, target).restored, 2);
  seen.onPump = nullptr;
  EXPECT_TRUE(marked);
  EXPECT_EQ(whileRunning, (std::set<std::string>{target, target + "/sub"}));
  EXPECT_EQ(readBytes(lock), "") << "released cleanly: nothing to sweep";

  // A run killed while it restored into out/sub and elsewhere.
  const std::string gone = std::to_string(testsupport::goneProcessId());
  TempDir outside;
  const std::string viaLink = t / "via-link";
  fsys::create_directory_symlink(outside.str(), viaLink);
  const std::string elsewhere = t / "elsewhere";
  const std::vector<std::string> swept = {
      target + "/sub/.zapaslon-restore-" + gone + "-0123456789", target + "/sub/.zapaslon-tmp-" + gone + "-abcdefghij",
      elsewhere + "/.zapaslon-restore-" + gone + "-abcdefghij/.zapaslon-part-" + gone + "-0123456789"};
  const std::vector<std::string> kept = {
      target + "/sub/.zapaslon-part-" + self + "-0123456789",  // this process: alive
      target + "/sub/.zapaslon-tmp-notes",                      // the user's
      target + "/.zapaslon-tmp-" + gone + "-0123456789",       // a folder the record does not name
      outside / (".zapaslon-tmp-" + gone + "-0123456789")};    // behind a recorded folder that is a link
  for (const auto& p : swept) writeBytes(p, "left");
  for (const auto& p : kept) writeBytes(p, "stays");
  std::string record = gone + "\n";
  for (const std::string& dir : {target + "/sub", elsewhere, viaLink}) record += dir + '\0';
  writeBytes(lock, record + t / "unfinished");  // a record cut short: its last piece has no end
  {
    BackupState::LockScope held(state);
    for (const auto& p : swept) EXPECT_FALSE(fsys::exists(p)) << p;
    EXPECT_FALSE(fsys::exists(elsewhere + "/.zapaslon-restore-" + gone + "-abcdefghij"));
    for (const auto& p : kept) EXPECT_EQ(readBytes(p), "stays") << p;
    EXPECT_EQ(readBytes(target + "/sub/b.txt"), "small");
    EXPECT_EQ(recordedFolders(lock), (std::set<std::string>{target + "/sub", elsewhere, viaLink}))
        << "kept until this turn ends cleanly";
  }
  EXPECT_EQ(readBytes(lock), "");

  // With no record to keep (no lock held, as with a store that cannot be
  // written), a restore removes what killed runs left in a folder before
  // its first temporary there.
  const std::string leftover = t / ("lone/.zapaslon-restore-" + gone + "-0123456789");
  writeBytes(leftover, "left");
  EXPECT_TRUE(engine.RestoreFile(storeFileOf(root + "/a.txt"), t / "lone/a.txt"));
  EXPECT_FALSE(fsys::exists(leftover));
  EXPECT_EQ(entriesBelow(t / "lone"), std::vector<std::string>{"a.txt"});
}

}  // namespace

namespace {

// Links planted in the store: a folder link in the mirror tree and a store
// file that is a link. No store write, delete or restore goes through
// them: the outside stays as it was, and the records come back failed.
TEST_F(SafetyTest, LinksInTheStoreAreNeverFollowed) {
  const std::string a = put("sub/a.txt", textBytes(4000, 5));
  const std::string b = put("sub/b.txt", textBytes(4000, 6));
  const std::string c = put("c.txt", textBytes(4000, 7));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  TempDir outside;
  writeBytes(outside / "victim.zbak", "outside, do not touch");
  writeBytes(outside / "secret", "a file elsewhere");
  // The mirror folder of sub/ becomes a link to the outside folder, with a
  // store file of a.txt there; c.txt's store file becomes a link to a
  // file elsewhere.
  const std::string subMirror = fsys::path(storeFileOf(a)).parent_path().string();
  fsys::copy_file(storeFileOf(a), outside / "a.txt.zbak");
  fsys::copy_file(storeFileOf(b), outside / "b.txt.zbak");
  fsys::remove_all(subMirror);
  fsys::create_directory_symlink(outside.str(), subMirror);
  fsys::remove(storeFileOf(c));
  fsys::create_symlink(outside / "secret", storeFileOf(c));
  const auto outsideBefore = entriesBelow(outside.str());
  const std::string aOutside = readBytes(outside / "a.txt.zbak");
  const std::string bOutside = readBytes(outside / "b.txt.zbak");

  // a changed (replace), b deleted (separate with AutoDelete), c deleted
  // (restore).
  put("sub/a.txt", textBytes(4100, 8), localTime(2022, 1, 2, 3, 4, 6));
  fsys::remove(b);
  fsys::remove(c);
  state.Settings.AutoDelete = true;
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 3u);
  for (auto& r : state.Changes) r.Action = r.FileName == a ? caReplace : r.FileName == b ? caSeparate : caRestore;
  const int64_t failed = ApplyActions(state, engine, false);
  EXPECT_EQ(failed, 2) << "the replace and the restore fail";
  EXPECT_EQ(entriesBelow(outside.str()), outsideBefore);
  EXPECT_EQ(readBytes(outside / "a.txt.zbak"), aOutside);
  EXPECT_EQ(readBytes(outside / "b.txt.zbak"), bOutside) << "not deleted through the folder link";
  EXPECT_EQ(readBytes(outside / "secret"), "a file elsewhere");
  EXPECT_FALSE(fsys::exists(c)) << "a link's target is never restored";
  EXPECT_TRUE(fsys::is_symlink(subMirror));
}

// A catalogue reached through a folder link planted in the store is
// neither read nor written: the check shows it as unreadable and compares
// nothing, no update writes through it. The journal is never written
// through a link at its name, dangling or not.
TEST_F(SafetyTest, CataloguesAndTheJournalAreNeverUsedThroughALink) {
  const std::string a = put("a.txt", textBytes(4000, 10));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  TempDir outside;
  const std::string driveFolder = home + "/BackUp/Docs/Root_";
  fsys::copy(driveFolder, outside.str(), fsys::copy_options::recursive);
  fsys::remove_all(driveFolder);
  fsys::create_directory_symlink(outside.str(), driveFolder);
  const auto outsideBefore = entriesBelow(outside.str());
  const std::string catalogueBefore = readBytes(outside / "BackUp.bak");
  put("new.txt", "a new file");
  put("a.txt", textBytes(4100, 11), localTime(2022, 1, 2, 3, 4, 6));

  state.CheckChanges();
  EXPECT_TRUE(state.Changes.empty());
  EXPECT_EQ(state.UnreadableCatalogues, std::vector<std::string>{state.CataloguePath(root)});
  EXPECT_FALSE(state.UpdateCatalogue(a, state.StoreFolder(root), caReplace));
  EXPECT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  EXPECT_EQ(readBytes(outside / "BackUp.bak"), catalogueBefore);
  EXPECT_EQ(entriesBelow(outside.str()), outsideBefore);
  fsys::remove(driveFolder);

  TempDir elsewhere;
  writeBytes(elsewhere / "victim", "not the journal");
  const std::string journal = home + "/BackUp/Journal.txt";
  for (const std::string& to : {elsewhere / "victim", elsewhere / "not-there"}) {
    SCOPED_TRACE(to);
    fsys::remove(journal);
    fsys::create_symlink(to, journal);
    state.CheckChanges();
    EXPECT_TRUE(fsys::is_symlink(journal));
  }
  EXPECT_EQ(readBytes(elsewhere / "victim"), "not the journal");
  EXPECT_FALSE(fsys::exists(elsewhere / "not-there"));
}

}  // namespace
