// Action runs on real trees in a temporary folder: a manual run after
// changes, deletions and new files; the gates of the automatic mode;
// separating with and without AutoDelete; and the failures that must not be
// recorded as success.
#include <sys/stat.h>

#include <algorithm>

#include "core/store_texts.h"
#include "test_store_util.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;

namespace {

class ActionsTest : public StoreFixture {
 protected:
  std::string changed, changedSmall, deletedBig, deletedSmall, createdBig, createdSmall;
  std::map<std::string, std::string> stored;  // what the store held after adding

  // A tree, added; then two files change, two go away and two come.
  void SetUp() override {
    StoreFixture::SetUp();
    changed = put("notes.txt", textBytes(20000, 31));
    changedSmall = put("small.txt", "small");
    deletedBig = put("sub/data.bin", randomBytes(5000, 32), localTime(2018, 7, 8, 9, 10, 12));
    deletedSmall = put("sub/tiny.txt", "tiny", localTime(2017, 1, 2, 3, 4, 6));
    put("sub/keep.txt", textBytes(800, 33));
    ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
    stored = files;

    put("notes.txt", textBytes(22000, 34), localTime(2022, 2, 3, 4, 5, 6));
    put("small.txt", "SMALL!", localTime(2022, 2, 3, 4, 5, 8));
    fsys::remove(deletedBig);
    fsys::remove(deletedSmall);
    files.erase(deletedBig);
    files.erase(deletedSmall);
    createdBig = put("sub/new/created.bin", randomBytes(9000, 35));
    createdSmall = put("created.txt", "new");
  }

  static std::string line(const std::string& path, const char* kind, const char* action) {
    return path + kind + action;
  }
  std::vector<std::string> sortedCheck() {
    auto l = checkLines();
    std::sort(l.begin(), l.end());
    return l;
  }
  std::vector<std::string> expectedAll(const char* deletedAction = texts::kRestore) {
    std::vector<std::string> l = {line(changed, texts::kChanged, texts::kReplace),
                                  line(changedSmall, texts::kChanged, texts::kReplace),
                                  line(deletedBig, texts::kDeleted, deletedAction),
                                  line(deletedSmall, texts::kDeleted, deletedAction),
                                  line(createdBig, texts::kCreated, texts::kAdd),
                                  line(createdSmall, texts::kCreated, texts::kAdd)};
    std::sort(l.begin(), l.end());
    return l;
  }
  std::string catalogueBytes() { return readBytes(state.CataloguePath(root)); }
};

TEST_F(ActionsTest, ManualRunCarriesOutEveryProposal) {
  EXPECT_EQ(sortedCheck(), expectedAll());
  const int64_t failed = OkCommand(state, engine);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
  EXPECT_EQ(lastStatus(), texts::kHintCheck);
  EXPECT_FALSE(seen.red);

  // The deleted files are back with their stored content and date.
  EXPECT_EQ(readBytes(deletedBig), stored[deletedBig]);
  EXPECT_EQ(mtimeOf(deletedBig), localTime(2018, 7, 8, 9, 10, 12));
  EXPECT_EQ(readBytes(deletedSmall), "tiny");
  EXPECT_EQ(mtimeOf(deletedSmall), localTime(2017, 1, 2, 3, 4, 6));
  files[deletedBig] = stored[deletedBig];
  files[deletedSmall] = stored[deletedSmall];
  // The store holds the new contents and the new files.
  EXPECT_EQ(expectStoreHolds(home + "/BackUp", files), 7);
  EXPECT_EQ(sortedCheck(), std::vector<std::string>{"Изменений нет..."});
}

TEST_F(ActionsTest, AutomaticRunFollowsTheSwitches) {
  const std::string before = catalogueBytes();
  // All switches off: nothing happens, the same changes come back.
  state.CheckChanges();
  EXPECT_EQ(ApplyActions(state, engine, true), 0);
  EXPECT_EQ(lastStatus(), "Готово...");
  std::vector<std::string> left = state.ChangeListLines;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expectedAll());
  EXPECT_EQ(catalogueBytes(), before);
  EXPECT_FALSE(exists(deletedBig));

  // One switch at a time: only its action runs.
  struct Step {
    bool TSettings::*sw;
    std::vector<std::string> gone;
  };
  const Step steps[] = {{&TSettings::AutoReplace, {changed, changedSmall}},
                        {&TSettings::AutoSave, {createdBig, createdSmall}},
                        {&TSettings::AutoRestore, {deletedBig, deletedSmall}}};
  std::vector<std::string> expected = expectedAll();
  for (const auto& s : steps) {
    state.Settings = TSettings{};
    state.Settings.*(s.sw) = true;
    state.CheckChanges();
    EXPECT_EQ(ApplyActions(state, engine, true), 0);
    for (const auto& g : s.gone)
      expected.erase(std::remove_if(expected.begin(), expected.end(), [&](auto& l) { return l.rfind(g + " : ", 0) == 0; }),
                     expected.end());
    if (expected.empty()) expected = {"Изменений нет..."};
    left = state.ChangeListLines;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
  }
  EXPECT_EQ(readBytes(deletedSmall), "tiny");
}

TEST_F(ActionsTest, SeparatingWithAndWithoutAutoDelete) {
  // AutoSeparate proposes separation for the deleted files; without
  // AutoDelete the store files stay.
  state.Settings.AutoSeparate = true;
  EXPECT_EQ(sortedCheck(), expectedAll(texts::kSeparate));
  for (auto& c : state.Changes)
    if (c.Kind != ckDeleted) c.Action = caNothing;
  EXPECT_EQ(ApplyActions(state, engine, true), 0);
  EXPECT_TRUE(exists(storeFileOf(deletedBig)));
  EXPECT_TRUE(exists(storeFileOf(deletedSmall)));
  EXPECT_EQ(catalogueBytes().find(deletedBig + "="), std::string::npos);
  EXPECT_EQ(sortedCheck().size(), 4u);

  // With AutoDelete: the last file of a mirror folder takes the folder with
  // it; a folder that still holds something stays.
  const std::string solo = put("solo/only.txt", textBytes(600, 36));
  const std::string pairA = put("pair/a.txt", "a");
  put("pair/b.txt", "b");
  state.Settings = TSettings{};
  state.CheckChanges();
  ASSERT_EQ(OkCommand(state, engine), 0);  // everything stored
  fsys::remove(solo);
  fsys::remove(pairA);
  state.Settings.AutoDelete = true;
  state.CheckChanges();
  ASSERT_EQ(state.Changes.size(), 2u);
  for (auto& c : state.Changes) c.Action = caSeparate;
  EXPECT_EQ(OkCommand(state, engine), 0);
  EXPECT_FALSE(exists(storeFileOf(solo)));
  EXPECT_FALSE(exists(state.MirrorDir(root + "/solo")));
  EXPECT_FALSE(exists(storeFileOf(pairA)));
  EXPECT_TRUE(exists(storeFileOf(root + "/pair/b.txt")));
  EXPECT_EQ(state.ChangeListLines, std::vector<std::string>{"Изменений нет..."});
}

TEST_F(ActionsTest, ChangedFileSeparatedComesBackAsCreated) {
  state.CheckChanges();
  for (auto& c : state.Changes) c.Action = c.FileName == changed ? caSeparate : caNothing;
  EXPECT_EQ(OkCommand(state, engine), 0);
  EXPECT_EQ(std::count(state.ChangeListLines.begin(), state.ChangeListLines.end(),
                       line(changed, texts::kCreated, texts::kAdd)),
            1);
  EXPECT_EQ(seen.red, true);
  EXPECT_EQ(lastStatus(), "Готово...");
}

TEST_F(ActionsTest, FailuresAreNotRecordedAsSuccess) {
  const std::string before = catalogueBytes();
  const std::string oldChanged = stored[changed];
  // Replace and add chosen for files that are gone; a changed file that
  // cannot be read; a restore whose store file is missing.
  fsys::remove(storeFileOf(root + "/sub/keep.txt"));
  fsys::remove(root + "/sub/keep.txt");
  state.CheckChanges();  // keep.txt is deleted now, its store file missing
  for (auto& c : state.Changes)
    c.Action = c.FileName == deletedBig ? caReplace
             : c.FileName == deletedSmall ? caAdd
             : c.FileName == changed ? caReplace
             : c.FileName == root + "/sub/keep.txt" ? caRestore
                                                    : caNothing;
  int64_t failed;
  {
    FailingReads failing;
    failing.unreadable = {changed};
    failed = OkCommand(state, engine);
  }
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(lastStatus(), "Готово... (не удалось: 4)");
  EXPECT_TRUE(seen.red);
  // Nothing was recorded: the catalogue is as it was, the old copy intact,
  // and every one of them is listed again.
  EXPECT_EQ(catalogueBytes(), before);
  expectStoreArchive(storeFileOf(changed), "notes.txt", oldChanged);
  EXPECT_EQ(readBytes(storeFileOf(deletedSmall)), "tiny");
  auto listed = state.ChangeListLines;
  for (const auto& l : {line(changed, texts::kChanged, texts::kReplace), line(deletedBig, texts::kDeleted, texts::kRestore),
                        line(deletedSmall, texts::kDeleted, texts::kRestore),
                        line(root + "/sub/keep.txt", texts::kDeleted, texts::kRestore)})
    EXPECT_EQ(std::count(listed.begin(), listed.end(), l), 1) << l;
}

TEST_F(ActionsTest, RestoringADeletedFileNeverOverwritesOneThatIsThere) {
  // A file deleted at the check and made anew before the run, and a
  // changed file that a damaged catalogue (its line twice) also reports as
  // deleted: the restore overwrites neither, and counts as failed.
  const std::string fresh = textBytes(3000, 37);
  state.CheckChanges();
  for (auto& c : state.Changes) c.Action = c.FileName == deletedBig ? caRestore : caNothing;
  writeBytes(deletedBig, fresh);
  EXPECT_EQ(OkCommand(state, engine), 1);
  EXPECT_EQ(lastStatus(), "Готово... (не удалось: 1)");
  EXPECT_TRUE(readBytes(deletedBig) == fresh);

  std::vector<std::string> lines = readTextFile(state.CataloguePath(root));
  for (const auto& l : std::vector<std::string>(lines))
    if (l.rfind(changed + "=", 0) == 0) lines.push_back(l);
  ASSERT_TRUE(writeTextFile(state.CataloguePath(root), lines));
  state.Settings.AutoRestore = true;
  state.CheckChanges();
  EXPECT_EQ(std::count_if(state.Changes.begin(), state.Changes.end(),
                          [&](const TFileChange& c) { return c.FileName == changed && c.Action == caRestore; }),
            1);
  EXPECT_EQ(ApplyActions(state, engine, true), 1);  // deletedSmall is restored
  EXPECT_TRUE(readBytes(changed) == files[changed]);
  EXPECT_EQ(readBytes(deletedSmall), "tiny");
}

TEST_F(ActionsTest, SeparatingADeletedFileThatIsThereKeepsItsStoreFile) {
  // A damaged catalogue names keep.txt twice, so the check also reports it
  // deleted: separating that record takes one of the two lines, and the
  // store file that the other line still names stays.
  const std::string keep = root + "/sub/keep.txt";
  std::vector<std::string> lines = readTextFile(state.CataloguePath(root));
  for (const auto& l : std::vector<std::string>(lines))
    if (l.rfind(keep + "=", 0) == 0) lines.push_back(l);
  ASSERT_TRUE(writeTextFile(state.CataloguePath(root), lines));
  state.Settings.AutoSeparate = true;
  state.Settings.AutoDelete = true;
  state.CheckChanges();
  for (auto& c : state.Changes) c.Action = c.FileName == keep ? caSeparate : caNothing;
  ASSERT_EQ(std::count_if(state.Changes.begin(), state.Changes.end(),
                          [&](const TFileChange& c) { return c.FileName == keep; }),
            1);
  EXPECT_EQ(ApplyActions(state, engine, true), 0);
  expectStoreArchive(storeFileOf(keep), "keep.txt", files[keep]);
  EXPECT_EQ(std::count_if(state.Changes.begin(), state.Changes.end(),
                          [&](const TFileChange& c) { return c.FileName == keep; }),
            0);
}

TEST_F(ActionsTest, StopDuringTheClosingCheckIsShown) {
  // Stop pressed while the closing check walks: the list it leaves is
  // partial, and the status says so instead of "Готово..." or the hint
  // that nothing is left.
  state.CheckChanges();
  for (auto& c : state.Changes) c.Action = caNothing;
  seen.onPump = [&](int64_t) {
    if (!seen.statuses.empty() && seen.statuses.back() == texts::kCheckingStore) state.StopRequested = true;
  };
  EXPECT_EQ(OkCommand(state, engine), 0);
  EXPECT_TRUE(state.CheckStopped);
  EXPECT_EQ(lastStatus(), "Прервано пользователем...");
}

TEST_F(ActionsTest, ShutdownWindowCountsTheRecords) {
  struct Counting : RecordingObserver {
    std::vector<int64_t> shown;
    void warningChangeFiles(int64_t n) override { shown.push_back(n); }
  } counting;
  state.setObserver(&counting);
  state.CheckChanges();
  state.WarningCounters = true;
  counting.shown.clear();
  ApplyActions(state, engine, true);
  ASSERT_GE(counting.shown.size(), 6u);
  EXPECT_EQ(std::vector<int64_t>(counting.shown.begin(), counting.shown.begin() + 6),
            (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
