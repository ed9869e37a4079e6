// Adding a directory on real trees in a temporary folder: what the store and
// the catalogue hold afterwards (judged by unzip and 7-Zip), the refusals,
// Stop, adding twice, and a file that cannot be read.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/store_texts.h"
#include "test_store_util.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;

namespace {

class AddingTest : public StoreFixture {
 protected:
  void tree() {
    put("a150.bin", randomBytes(150, 11));
    put("b151.bin", randomBytes(151, 12));
    put("notes.txt", textBytes(20000, 13));
    put("sub/deep/data.bin", randomBytes(70000, 14));
    put("sub/empty.txt", "");
    put("sub/small.txt", "small");
    fsys::create_directories(root + "/emptydir/inner");
  }
  std::vector<std::string> catalogue() { return readTextFile(state.CataloguePath(root)); }
};

TEST_F(AddingTest, StoresTheTreeMirrorsItAndCataloguesIt) {
  tree();
  const std::string readOnly = put("sub/readonly.txt", textBytes(900, 15));
  ::chmod(readOnly.c_str(), 0444);

  AddResult r = AddDirectoryCommand(state, engine, root);
  EXPECT_EQ(r.outcome, AddOutcome::Done);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(lastStatus(), "Готово...");
  EXPECT_EQ(state.BackUpDirs, std::vector<std::string>{root});
  EXPECT_EQ(readTextFile(home + "/BackUp.ini"), std::vector<std::string>{root});
  EXPECT_EQ(seen.lastDirCount, 5);  // the root, sub, sub/deep, emptydir, emptydir/inner
  EXPECT_EQ(seen.lastFileCount, 7);

  // Every file is judged: plain copies byte for byte, archives by the peers.
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 7);
  EXPECT_EQ(readBytes(storeFileOf(root + "/a150.bin")), files[root + "/a150.bin"]);
  EXPECT_TRUE(StoreEngine::BeginsWithLocalHeader(storeFileOf(root + "/b151.bin")));
  // Empty directories are mirrored; the read-only source keeps its mode.
  EXPECT_TRUE(fsys::is_directory(state.MirrorDir(root + "/emptydir/inner")));
  EXPECT_EQ(modeOf(readOnly), 0444u);

  // One line per file, the stamp of the search, breadth-first order.
  const auto lines = catalogue();
  ASSERT_EQ(lines.size(), 7u);
  for (const auto& l : lines) {
    const std::string path = l.substr(0, l.rfind('='));
    EXPECT_TRUE(files.count(path)) << l;
    EXPECT_EQ(l, path + "=" + std::to_string(dosStamp(2021, 3, 4, 5, 6, 8)));
  }
  EXPECT_EQ(lines.back().substr(0, lines.back().rfind('=')), root + "/sub/deep/data.bin");

  EXPECT_EQ(checkLines(), std::vector<std::string>{"Изменений нет..."});
  EXPECT_TRUE(state.NoChanges);
}

TEST_F(AddingTest, RootsAndTheStoreItselfAreRefused) {
  struct Case {
    std::string dir;
    const char* message;
  };
  const Case cases[] = {{"/", texts::kRootRefused},
                        {root + "/", texts::kRootRefused},
                        {home + "/BackUp", texts::kStoreRefused},
                        {home + "/BackUp/Docs", texts::kStoreRefused}};
  put("a.txt", "a");
  struct Boxes : RecordingObserver {
    std::vector<std::string> texts;
    MessageResult messageBox(std::string_view text, MessageButtons) override {
      texts.emplace_back(text);
      return MessageResult::Ok;
    }
  } boxes;
  state.setObserver(&boxes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    boxes.texts.clear();
    EXPECT_EQ(AddDirectoryCommand(state, engine, c.dir).outcome, AddOutcome::Refused);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{c.message});
  }
  EXPECT_TRUE(state.BackUpDirs.empty());
  EXPECT_FALSE(exists(home + "/BackUp.ini"));
  EXPECT_TRUE(fsys::is_empty(home + "/BackUp"));
}

TEST_F(AddingTest, StopLeavesListAndCatalogueUnchanged) {
  tree();
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  const std::string ini = readBytes(home + "/BackUp.ini");
  const std::string cat = readBytes(state.CataloguePath(root));
  for (int i = 0; i < 30; ++i) put("more/f" + std::to_string(i) + ".txt", textBytes(500, 100 + i));
  const std::string other = t / "src/Other";
  for (int i = 0; i < 10; ++i) writeBytes(other + "/x" + std::to_string(i), textBytes(300, 16));

  // Stop pressed in the middle of each walk.
  for (const std::string& dir : {root, other}) {
    SCOPED_TRACE(dir);
    int64_t start = seen.pumps;
    seen.onPump = [&](int64_t n) {
      if (n - start == 6) state.StopRequested = true;
    };
    EXPECT_EQ(AddDirectoryCommand(state, engine, dir).outcome, AddOutcome::Stopped);
    seen.onPump = nullptr;
    EXPECT_EQ(lastStatus(), "Прервано пользователем...");
    EXPECT_EQ(seen.lastProgress, 0);
    EXPECT_EQ(readBytes(home + "/BackUp.ini"), ini);
    EXPECT_EQ(readBytes(state.CataloguePath(root)), cat);
  }
  EXPECT_EQ(state.BackUpDirs, std::vector<std::string>{root});
  EXPECT_FALSE(exists(state.Layout().catalogue("Other", other)));
}

// Stop pressed during an add of 10 000 files by eight workers: the run
// ends as a single worker's does (nothing registered, no catalogue, the
// store files written so far complete and true to their sources, no
// temporary file left), and soon. How soon is printed, not asserted: the
// time from the press to the end of the run, and the longest time the
// window went without processing its messages.
TEST_F(AddingTest, StopDuringAParallelAddOfTenThousandFiles) {
  const std::string other = t / "src/Other";
  writeBytes(other + "/x.txt", "x");
  ASSERT_EQ(AddDirectoryCommand(state, engine, other).outcome, AddOutcome::Done);
  const std::string ini = readBytes(home + "/BackUp.ini");
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt";
    put(name, i % 50 == 0 ? textBytes(2000 + i, 1000 + i) : textBytes(40 + i % 100, 1000 + i));
  }
  state.Settings.Jobs = 8;
  using Clock = std::chrono::steady_clock;
  Clock::time_point pressed{}, lastPump = Clock::now();
  Clock::duration longestGap{};
  seen.onPump = [&](int64_t) {
    const auto now = Clock::now();
    longestGap = std::max(longestGap, now - lastPump);
    lastPump = now;
    if (seen.lastFileCount >= 3000 && !state.StopRequested) {
      state.StopRequested = true;
      pressed = now;
    }
  };
  const AddResult r = AddDirectoryCommand(state, engine, root);
  const auto answered = Clock::now() - pressed;
  seen.onPump = nullptr;
  std::cout << "stop answered in " << std::chrono::duration<double, std::milli>(answered).count()
            << " ms; longest time without pump " << std::chrono::duration<double, std::milli>(longestGap).count()
            << " ms; files counted " << seen.lastFileCount << "\n";

  EXPECT_EQ(r.outcome, AddOutcome::Stopped);
  EXPECT_EQ(lastStatus(), "Прервано пользователем...");
  EXPECT_EQ(readBytes(home + "/BackUp.ini"), ini);
  EXPECT_EQ(state.BackUpDirs, std::vector<std::string>{other});
  EXPECT_FALSE(exists(state.CataloguePath(root)));
  const int judged = expectStoreHolds(home + "/BackUp", files);
  EXPECT_GE(judged, 3000);
  EXPECT_LT(judged, 10000);
  EXPECT_LE(judged, seen.lastFileCount);
  for (const auto& e : fsys::recursive_directory_iterator(home + "/BackUp"))
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file left: " << e.path();
}

TEST_F(AddingTest, AddingTwiceRegistersOnceAndStoresAnew) {
  tree();
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  // Between the runs: a file changes, one goes away, one comes.
  put("notes.txt", textBytes(30000, 17), localTime(2022, 1, 2, 3, 4, 6));
  fsys::remove(root + "/sub/small.txt");
  files.erase(root + "/sub/small.txt");
  put("sub/new.txt", textBytes(2000, 18));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);

  EXPECT_EQ(state.BackUpDirs, std::vector<std::string>{root});
  EXPECT_EQ(readTextFile(home + "/BackUp.ini"), std::vector<std::string>{root});
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 6);
  const auto lines = catalogue();
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), root + "/notes.txt=" + std::to_string(dosStamp(2022, 1, 2, 3, 4, 6))),
            1);
  // The vanished file's store file stays, without a line.
  EXPECT_TRUE(exists(storeFileOf(root + "/sub/small.txt")));
  EXPECT_EQ(checkLines(), std::vector<std::string>{"Изменений нет..."});
}

TEST_F(AddingTest, UnreadableFileIsNotRecordedAsStored) {
  tree();
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  const std::string notes = root + "/notes.txt";
  const std::string oldNotes = files[notes];
  const auto oldLines = catalogue();
  put("notes.txt", textBytes(25000, 19), localTime(2022, 5, 6, 7, 8, 10));
  const std::string fresh = put("fresh.txt", textBytes(700, 20));

  AddResult r;
  {
    FailingReads failing;
    failing.unreadable = {notes, fresh};
    r = AddDirectoryCommand(state, engine, root);
  }
  EXPECT_EQ(r.outcome, AddOutcome::Done);
  EXPECT_EQ(r.failed, 2);
  EXPECT_EQ(lastStatus(), "Готово... (не удалось: 2)");
  // The old stored copy is intact and its line keeps the old stamp; the new
  // file has no line. The next check lists both again.
  expectStoreArchive(storeFileOf(notes), "notes.txt", oldNotes);
  const auto lines = catalogue();
  const std::string oldLine = notes + "=" + std::to_string(dosStamp(2021, 3, 4, 5, 6, 8));
  ASSERT_EQ(std::count(oldLines.begin(), oldLines.end(), oldLine), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), oldLine), 1);
  EXPECT_EQ(lines.size(), 6u);
  auto listed = checkLines();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{fresh + " : создан! - записать в архив...",
                                              notes + " : изменен! - заменить в архиве..."}));
}

TEST_F(AddingTest, WhatCouldNotBeListedOrCataloguedIsCountedAndKeepsItsLines) {
  tree();
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  auto sorted = [](std::vector<std::string> l) {
    std::sort(l.begin(), l.end());
    return l;
  };
  const auto oldLines = sorted(catalogue());
  // Added again while sub cannot be listed, with a file whose name no
  // catalogue line can hold: neither is stored, and the run says so.
  writeBytes(root + "/line\nbreak", "y");
  AddResult r;
  {
    FailingReads failing;
    failing.unlistable = {root + "/sub"};
    r = AddDirectoryCommand(state, engine, root);
  }
  EXPECT_EQ(r.outcome, AddOutcome::Done);
  EXPECT_EQ(r.failed, 2);
  EXPECT_EQ(lastStatus(), "Готово... (не удалось: 2)");
  // The lines of the files below sub stay: their stored copies are still
  // catalogued, and the next check reports none of them.
  EXPECT_EQ(sorted(catalogue()), oldLines);
  fsys::remove(root + "/line\nbreak");
  EXPECT_EQ(checkLines(), std::vector<std::string>{"Изменений нет..."});
}

TEST_F(AddingTest, ADirectoryWhosePathNoLineCanHoldIsNotWalked) {
  // Neither BackUp.ini nor a catalogue line can hold the path: nothing is
  // stored or written, and the run says it failed.
  const std::string odd = t / "src/line\nbreak";
  writeBytes(odd + "/a.txt", textBytes(500, 71));
  AddResult r = AddDirectoryCommand(state, engine, odd);
  EXPECT_EQ(r.outcome, AddOutcome::Done);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(lastStatus(), "Готово... (не удалось: 1)");
  EXPECT_TRUE(state.BackUpDirs.empty());
  EXPECT_FALSE(exists(home + "/BackUp.ini"));
  // The store root holds nothing but its lock file and the journal of the
  // failed run.
  std::vector<std::string> inStore;
  for (const auto& e : fsys::directory_iterator(home + "/BackUp")) inStore.push_back(e.path().filename());
  std::sort(inStore.begin(), inStore.end());
  EXPECT_EQ(inStore, (std::vector<std::string>{"BackUp.lock", "Journal.txt"}));
}

}  // namespace

namespace {

TEST(AddingAroundTheStore, TheStoreInsideTheTreeIsNotWalked) {
  // The program folder lies inside the added tree, also when the tree is
  // added through a symbolic link (the program folder being the real
  // path): the walk and the check pass over the store root instead of
  // storing the store files it writes into itself, deeper at every level.
  for (const bool throughLink : {false, true}) {
    TempDir t;
    const std::string real = t / "Home";
    const std::string home = real + "/prog";
    const std::string root = throughLink ? t / "Link" : real;
    fsys::create_directories(real);
    if (throughLink) fsys::create_directory_symlink(real, root);
    BackupState state{StoreLayout(home, PathStyle::Posix)};
    zapaslon::engine::EngineContext context;
    StoreEngine engine{state, context};
    ASSERT_TRUE(state.CreateStoreRoot());
    writeBytes(real + "/a.txt", textBytes(400, 51));
    writeBytes(home + "/settings.txt", "x");
    ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
    const auto lines = readTextFile(state.CataloguePath(root));
    ASSERT_EQ(lines.size(), 2u) << throughLink;
    for (const auto& l : lines) EXPECT_EQ(l.find("/BackUp/"), std::string::npos) << l;
    state.CheckChanges();
    EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{root + "/prog/BackUp.ini : создан! - записать в архив..."});
  }
}

}  // namespace

namespace {

TEST_F(AddingTest, TwoDirectoriesOfOneNameKeepTheirOwnStores) {
  const std::string first = put("a.txt", textBytes(500, 61));
  const std::string otherRoot = t / "elsewhere/Docs";
  writeBytes(otherRoot + "/a.txt", textBytes(600, 62));
  setMtime(otherRoot + "/a.txt", localTime(2021, 3, 4, 5, 6, 8));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
  ASSERT_EQ(AddDirectoryCommand(state, engine, otherRoot).outcome, AddOutcome::Done);
  EXPECT_EQ(checkLines(), std::vector<std::string>{"Изменений нет..."});
  EXPECT_NE(state.CataloguePath(root), state.CataloguePath(otherRoot));

  // An action run finds each file's own catalogue from its store path.
  writeBytes(otherRoot + "/a.txt", textBytes(700, 63));
  setMtime(otherRoot + "/a.txt", localTime(2022, 3, 4, 5, 6, 8));
  ASSERT_EQ(checkLines(), std::vector<std::string>{otherRoot + "/a.txt : изменен! - заменить в архиве..."});
  EXPECT_EQ(OkCommand(state, engine), 0);
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
  expectStoreArchive(state.Layout().storePath(state.StoreFolderName(otherRoot), otherRoot + "/a.txt") + ".zbak", "a.txt",
                     readBytes(otherRoot + "/a.txt"));
  expectStoreArchive(storeFileOf(first), "a.txt", files[first]);
}

}  // namespace
