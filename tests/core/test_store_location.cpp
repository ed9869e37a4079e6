// Where the store lives, whether it is there, moving it, and the journal,
// against real folders in a temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/journal.h"
#include "core/report_texts.h"
#include "core/state.h"
#include "core/store_location.h"
#include "platform/fs.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

using namespace zapaslon::core;
using zapaslon::testsupport::readBytes;
using zapaslon::testsupport::TempDir;
using zapaslon::testsupport::writeBytes;
namespace fsys = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // The old value is saved at the first call for a name, so a second set of the same name in one
  // test still restores what was there before the test. An empty optional removes the variable.
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = ::getenv(name);
      // The text is copied before setenv runs, because the pointer from getenv may no longer hold
      // the old value afterwards.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // The value each name had before its first set; nullopt means it was not set, and the destructor
  // then unsets it again.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(StoreLocation, TheRuleInItsOrder) {
  TempDir t;
  // Read from the same file system layer the program uses, since the last row expects its relative
  // path below this folder.
  const std::string cwd = zapaslon::platform::fs().currentDirectory();
  struct Case {
    const char* what;
    std::optional<std::string> zapaslonHome, xdgDataHome;
    std::string setting;
    std::string folder;
    StoreSource source;
  };
  // Expected folders end in a slash even where the input has none, and "backup/../store" is folded
  // to "store" below HOME. The test creates none of these folders, so the result comes from the
  // path text.
  const Case cases[] = {
      {"default below XDG_DATA_HOME", std::nullopt, t / "data", "", t / "data/Zapaslon/", StoreSource::Default},
      {"default below HOME without XDG_DATA_HOME", std::nullopt, std::nullopt, "",
       t / "home/.local/share/Zapaslon/", StoreSource::Default},
      {"a relative XDG_DATA_HOME is ignored", std::nullopt, "rel", "", t / "home/.local/share/Zapaslon/",
       StoreSource::Default},
      {"the setting names another", std::nullopt, t / "data", t / "usb/store", t / "usb/store/",
       StoreSource::Setting},
      {"a relative setting is taken from HOME", std::nullopt, t / "data", "backup/../store", t / "home/store/",
       StoreSource::Setting},
      {"ZAPASLON_HOME wins over the setting", t / "env", t / "data", t / "usb", t / "env/", StoreSource::Environment},
      {"a relative ZAPASLON_HOME is taken from the current directory", "rel/store", std::nullopt, "",
       cwd + "/rel/store/", StoreSource::Environment},
  };
  for (const auto& c : cases) {
    // One guard per row: its destructor puts the environment back before the next row. All three
    // variables are set or removed each time, so nothing from the shell running the test can
    // decide a row.
    EnvGuard env;
    env.set("HOME", t / "home");
    env.set("ZAPASLON_HOME", c.zapaslonHome);
    env.set("XDG_DATA_HOME", c.xdgDataHome);
    StoreLocation l = LocateStore(c.setting);
    EXPECT_EQ(l.folder, c.folder) << c.what;
    EXPECT_EQ(l.source, c.source) << c.what;
    EXPECT_EQ(l.mayCreate(), c.source == StoreSource::Default) << c.what;
  }
}

TEST(StoreLocation, TheStoreMustBeThere) {
  TempDir t;
  fsys::create_directories(t / "named");
  // The BackUp folder is what makes "used" a store root, while "named" stays an empty folder.
  fsys::create_directories(t / "used/BackUp");
  struct Case {
    const char* what;
    std::string folder;
    bool mayCreate;
    bool there;
  };
  const Case cases[] = {
      {"a store root that exists", t / "used/", false, true},
      {"a named folder that exists, no store yet", t / "named/", false, true},
      {"a named folder that is missing (an unplugged disk)", t / "gone/store/", false, false},
      {"a named folder missing in an existing folder (the empty mount point)", t / "named/store/", false, false},
      {"the default location missing with its parents", t / "new/.local/share/Zapaslon/", true, true},
  };
  for (const auto& c : cases) {
    // With mayCreate false the folder itself must exist; an existing parent is not enough, as
    // "named/store" shows. With mayCreate true a missing folder still counts as there.
    EXPECT_EQ(StoreThere(c.folder, c.mayCreate), c.there) << c.what;
    // Asking writes nothing.
    EXPECT_FALSE(fsys::exists(t / "gone")) << c.what;
    EXPECT_FALSE(fsys::exists(t / "named/store")) << c.what;
    EXPECT_FALSE(fsys::exists(t / "new")) << c.what;
  }
}

TEST(StoreLocation, AStoreThatIsNotThereIsNeitherCreatedNorChecked) {
  TempDir t;
  fsys::create_directories(t / "mnt");
  // The parent "mnt" exists and is empty, like a mount point with its disk unplugged.
  BackupState state(StoreLayout(t / "mnt/store", PathStyle::Posix));
  state.StoreMayBeCreated = false;
  state.BackUpDirs = {t / "src"};
  // A source file that is not stored yet: a check that went ahead would have something to compare,
  // so the empty Changes below shows it stopped early.
  writeBytes(t / "src/a.txt", "a");
  EXPECT_FALSE(state.CreateStoreRoot());
  state.CheckChanges();
  // The slash binds tighter than the plus, so the path is joined before the quotes go around it.
  const std::string line = "Архив \"" + t / "mnt/store" + "\"" + texts::kStoreUnavailableAfter;
  ASSERT_FALSE(state.ChangeListLines.empty());
  EXPECT_EQ(state.ChangeListLines[0], line);
  EXPECT_EQ(state.ChangeListLines.size(), 1u);
  EXPECT_TRUE(state.Changes.empty());
  EXPECT_TRUE(fsys::is_empty(t / "mnt"));
}

TEST(StoreLocation, CopyCompareAndRemove) {
  TempDir t;
  const std::map<std::string, std::string> files = {
      {"old/BackUp.ini", "/home/u/Docs\r\n"},
      {"old/BackUp/Docs/Root_/BackUp.bak", "/home/u/Docs/a.txt=1\r\n"},
      {"old/BackUp/Docs/Root_/home/u/Docs/a.txt.zbak", std::string(500, 'z')},
      {"old/BackUp/Journal.txt", "line\n"},
  };
  for (const auto& [path, bytes] : files) writeBytes(t / path, bytes);
  // The map above yields folders with files in them, so an empty folder has to be made separately
  // to see that the copy keeps it.
  fsys::create_directories(t / "old/BackUp/Docs/Root_/home/u/Docs/empty");
  fsys::create_directories(t / "new");
  Observer quiet;
  std::string reason;
  ASSERT_TRUE(CopyStore(t / "old/", t / "new", quiet, reason)) << reason;
  // substr(3) drops "old", so "old/BackUp.ini" is looked up as "new/BackUp.ini".
  for (const auto& [path, bytes] : files) EXPECT_EQ(readBytes(t / ("new" + path.substr(3))), bytes) << path;
  EXPECT_TRUE(fsys::is_directory(t / "new/BackUp/Docs/Root_/home/u/Docs/empty"));
  // A folder that holds a store already is never written into.
  EXPECT_FALSE(CopyStore(t / "old", t / "new", quiet, reason));
  EXPECT_EQ(reason, texts::kMoveTargetHoldsStore);
  // The target folder must exist beforehand; the copy refuses a missing one and does not make it.
  EXPECT_FALSE(CopyStore(t / "old", t / "missing", quiet, reason));
  EXPECT_FALSE(fsys::exists(t / "missing"));
  // The old store goes, its folder stays.
  ASSERT_TRUE(RemoveStore(t / "old"));
  EXPECT_TRUE(fsys::is_directory(t / "old"));
  EXPECT_TRUE(fsys::is_empty(t / "old"));
}

TEST(Journal, OneLinePerEventWithItsFields) {
  TempDir t;
  fsys::create_directories(t / "BackUp");
  {
    Journal j(t / "BackUp");
    j.record("add", "/home/u/a.txt", "сохранён");
    // A tab or line feed inside a name would split the record, so the journal is expected to write
    // the visible signs ␉ and ␊ in their place.
    j.record("apply", "/home/u/odd\tname\n", "не удалось", "не читается: нет доступа");
    // An empty path keeps its field, which gives two tabs in a row; the omitted last argument adds
    // no tab.
    j.record("check", "", "изменений: 3");
  }  // written when it goes
  std::vector<std::string> lines = Journal::Latest(t / "BackUp", 10);
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::string> tails = {
      "\tadd\t/home/u/a.txt\tсохранён",
      "\tapply\t/home/u/odd␉name␊\tне удалось\tне читается: нет доступа",
      "\tcheck\t\tизменений: 3",
  };
  for (size_t i = 0; i < 3; ++i) {
    // "YYYY-MM-DD HH:MM:SS" and the fields.
    ASSERT_GE(lines[i].size(), 19u);
    EXPECT_EQ(lines[i][4], '-');
    EXPECT_EQ(lines[i][10], ' ');
    // The date and time fill positions 0 to 18, so the tail starts at 19 with its tab.
    EXPECT_EQ(lines[i].substr(19), tails[i]);
  }
  // A smaller limit keeps the newest lines; the longer list above runs from oldest to newest.
  EXPECT_EQ(Journal::Latest(t / "BackUp", 1), std::vector<std::string>{lines[2]});
}

TEST(Journal, RotatesAndNeverCreatesTheStore) {
  TempDir t;
  {
    Journal missing(t / "BackUp");
    missing.record("check", "", "x");
    EXPECT_FALSE(missing.flush());
  }
  // Checked after the scope closes, so the destructor is covered as well as the explicit flush.
  EXPECT_FALSE(fsys::exists(t / "BackUp"));

  fsys::create_directories(t / "BackUp");
  Journal j(t / "BackUp");
  const std::string file(200, 'f');
  int64_t written = 0;
  int n = 0;
  while (written < Journal::kRotateSize + 100000) {
    j.record("add", file + std::to_string(n++), "сохранён");
    // A low estimate: 19 bytes of time, 3 of "add", 200 of name, at least one digit, 16 for the
    // Cyrillic word in UTF-8, three tabs and a line end make 243 or more. The real total therefore
    // passes the limit too.
    written += 240;
  }
  j.record("add", "last", "сохранён");
  ASSERT_TRUE(j.flush());
  const auto current = fsys::file_size(t / "BackUp/Journal.txt");
  // This file_size throws when the file is missing, so a rotation that did not happen fails the
  // test here.
  const auto old = fsys::file_size(t / "BackUp/Journal.old.txt");
  EXPECT_LE(current, static_cast<uintmax_t>(Journal::kRotateSize));
  EXPECT_LE(old, static_cast<uintmax_t>(Journal::kRotateSize));
  // Together the files exceed one file's limit, so rotating kept earlier lines instead of dropping
  // them.
  EXPECT_GT(current + old, static_cast<uintmax_t>(Journal::kRotateSize));
  std::vector<std::string> latest = Journal::Latest(t / "BackUp", 2);
  ASSERT_EQ(latest.size(), 2u);
  // n was raised after its last use, so the final numbered record carries n - 1, and "last"
  // follows it.
  EXPECT_NE(latest[0].find(file + std::to_string(n - 1)), std::string::npos);
  EXPECT_NE(latest[1].find("\tlast\t"), std::string::npos);
}

}  // namespace
