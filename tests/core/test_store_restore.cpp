// The selective restore with its two dialogs answered by the test: the
// proposed name, restoring under another name beside a file of the stored
// name, replacing a file, cancelling, refusing a file that is no store
// file, and leaving catalogues and the change list as they were; and a
// folder restore stopped in its middle.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/adding.h"
#include "core/selective_restore.h"
#include "core/store_texts.h"
#include "core/tree_restore.h"
#include "tests/support/file_systems.h"
#include "test_store_util.h"

using namespace zapaslon::core;
using namespace zapaslon::core::testing;

namespace {

struct Answers : RestoreDialogs {
  std::optional<std::string> storeFile, target;
  std::string title, filter, initialDir, proposed;
  bool asked = false;
  std::optional<std::string> chooseStoreFile(const std::string& t, const std::string& f, const std::string& d) override {
    title = t;
    filter = f;
    initialDir = d;
    return storeFile;
  }
  std::optional<std::string> chooseTarget(const std::string&, const std::string& p) override {
    asked = true;
    proposed = p;
    return target;
  }
};

TEST(ProposedRestoreName, DropsTheLastFiveCharacters) {
  const std::pair<const char*, const char*> cases[] = {{"/s/a.txt.zbak", "a.txt"},
                                                       {"/s/report.doc.zbak", "report.doc"},
                                                       {"/s/notes", ""},
                                                       {"abc", ""},
                                                       {"/s/archive.zip", "archiv"},
                                                       {"/s/документ", "док"},
                                                       {"/s/отчёт.zbak", "отчёт"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(ProposedRestoreName(path, PathStyle::Posix), name) << path;
}

class SelectiveRestoreTest : public StoreFixture {
 protected:
  std::string big, small;
  void SetUp() override {
    StoreFixture::SetUp();
    big = put("report.doc", textBytes(40000, 41), localTime(2020, 8, 9, 10, 11, 12));
    small = put("note.txt", "a short note", localTime(2020, 8, 9, 10, 11, 14));
    ASSERT_EQ(AddDirectoryCommand(state, engine, root).outcome, AddOutcome::Done);
    state.CheckChanges();
  }
};

TEST_F(SelectiveRestoreTest, AnotherNameLeavesTheStoredNameAlone) {
  const std::string out = t / "out";
  writeBytes(out + "/report.doc", "a file of the stored name");
  writeBytes(out + "/note.txt", "another");
  const auto catalogue = readBytes(state.CataloguePath(root));
  const auto list = state.ChangeListLines;

  for (const auto& [source, content] : {std::pair{big, files[big]}, std::pair{small, files[small]}}) {
    SCOPED_TRACE(source);
    Answers answers;
    answers.storeFile = storeFileOf(source);
    answers.target = out + "/renamed-" + fsys::path(source).filename().string();
    EXPECT_EQ(SelectiveRestore(state, engine, answers), RestoreOutcome::Restored);
    EXPECT_EQ(answers.title, texts::kOpenDialogTitle);
    EXPECT_EQ(answers.filter, "Файлы архива|*.zbak|Все файлы|*.*");
    EXPECT_EQ(answers.initialDir, home + "/BackUp/");
    EXPECT_EQ(answers.proposed, fsys::path(source).filename().string());
    EXPECT_TRUE(readBytes(*answers.target) == content);
    EXPECT_EQ(mtimeOf(*answers.target), mtimeOf(source));
    EXPECT_EQ(lastStatus(), "Готово...");
    EXPECT_EQ(seen.lastProgress, 0);
  }
  EXPECT_EQ(readBytes(out + "/report.doc"), "a file of the stored name");
  EXPECT_EQ(readBytes(out + "/note.txt"), "another");
  EXPECT_EQ(std::distance(fsys::directory_iterator(out), fsys::directory_iterator{}), 4);

  // Onto an existing file: replaced without asking.
  Answers answers;
  answers.storeFile = storeFileOf(big);
  answers.target = out + "/report.doc";
  EXPECT_EQ(SelectiveRestore(state, engine, answers), RestoreOutcome::Restored);
  EXPECT_TRUE(readBytes(out + "/report.doc") == files[big]);

  // Catalogue and change list are as they were.
  EXPECT_EQ(readBytes(state.CataloguePath(root)), catalogue);
  EXPECT_EQ(state.ChangeListLines, list);
}

TEST_F(SelectiveRestoreTest, CancelsAndRefusals) {
  // Cancelled at the first dialog: nothing, not even the status.
  Answers none;
  seen.statuses.clear();
  EXPECT_EQ(SelectiveRestore(state, engine, none), RestoreOutcome::Cancelled);
  EXPECT_FALSE(none.asked);
  EXPECT_TRUE(seen.statuses.empty());

  // Cancelled at the second: the status stays.
  Answers noTarget;
  noTarget.storeFile = storeFileOf(big);
  EXPECT_EQ(SelectiveRestore(state, engine, noTarget), RestoreOutcome::Cancelled);
  EXPECT_EQ(lastStatus(), "Восстанавливаю из архива файл " + storeFileOf(big) + "...");

  // A file that is neither an archive nor small enough for a plain copy.
  writeBytes(t / "junk.zbak", std::string(1000, 'j'));
  Answers junk;
  junk.storeFile = t / "junk.zbak";
  junk.target = t / "junk-out";
  EXPECT_EQ(SelectiveRestore(state, engine, junk), RestoreOutcome::Failed);
  EXPECT_EQ(lastStatus(), "Готово... (не удалось: 1)");
  EXPECT_FALSE(exists(t / "junk-out"));
}

}  // namespace

namespace {

class TreeRestoreTest : public StoreFixture {};

TEST_F(TreeRestoreTest, StopEndsTheGroupsHandedOutWithWholeFilesAndNothingElse) {
  // Stop pressed in the middle of a folder restore on four workers: the
  // groups handed out begin no more files, the files begun are finished;
  // every file is either restored whole, with its date and mode, or not
  // there at all, and nothing else (no temporary) is left in the target.
  for (int i = 0; i < 300; ++i)
    put("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
        i % 3 == 0 ? std::string("small ") + std::to_string(i) : textBytes(3000 + 97 * i, i));
  ASSERT_EQ(AddDirectoryCommand(state, engine, root).failed, 0);
  state.Settings.Jobs = 4;
  const std::string target = t / "restored";
  SelectProblem problem;
  auto selection = SelectTree(state, root, target, problem);
  ASSERT_TRUE(selection);
  ASSERT_EQ(selection->files.size(), 300u);
  // Pressed when the 40th file is recorded. The workers must not have run
  // through the whole folder by then, however fast the machine: opening
  // the store file of any file from the 65th on waits until Stop is
  // pressed, so the groups after the first 64 files are handed out or
  // queued, and none is done, when it is.
  std::set<std::string> held;
  for (size_t i = 64; i < selection->files.size(); ++i) held.insert(selection->files[i].storeFile);
  std::mutex pressedLock;
  std::condition_variable pressedSignal;
  bool pressed = false;
  zapaslon::testsupport::HookedFs hold;
  hold.onOpenRead = [&](const std::string& p) {
    if (held.count(p) > 0) {
      std::unique_lock<std::mutex> lock(pressedLock);
      pressedSignal.wait_for(lock, std::chrono::seconds(30), [&] { return pressed; });
    }
    return hold.real.openRead(p);
  };
  zapaslon::testsupport::FileSystemScope scope(&hold);
  const TreeRestoreResult result = RestoreTree(state, engine, *selection, false, [&](const TreeProgress& p) {
    if (p.filesDone != 40) return;
    state.StopRequested = true;
    {
      std::lock_guard<std::mutex> lock(pressedLock);
      pressed = true;
    }
    pressedSignal.notify_all();
  });
  EXPECT_TRUE(result.stopped);
  EXPECT_GT(result.restored, 0);
  EXPECT_LT(result.restored, 300) << "the groups handed out began no more files";
  EXPECT_EQ(result.failed + result.skipped, 0);
  int64_t present = 0;
  for (size_t i = 0; i < selection->files.size(); ++i) {
    const TreeFile& f = selection->files[i];
    const TreeFileResult& r = result.files[i];
    if (r.outcome == TreeFileOutcome::Restored) {
      EXPECT_TRUE(readBytes(f.target) == files[f.source]) << f.target;
      EXPECT_EQ(mtimeOf(f.target), mtimeOf(f.source)) << f.target;
      EXPECT_EQ(modeOf(f.target), modeOf(f.source)) << f.target;
    } else {
      EXPECT_EQ(r.outcome, TreeFileOutcome::NotReached) << f.target;
      EXPECT_EQ(r.problem, RestoreProblem::Stopped) << f.target;
      EXPECT_FALSE(fsys::exists(f.target)) << f.target;
    }
  }
  for (const auto& e : fsys::recursive_directory_iterator(target))
    if (!e.is_directory()) ++present;
  EXPECT_EQ(present, result.restored) << "nothing but the restored files in the target";
}

}  // namespace
