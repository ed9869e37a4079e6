// The selective restore with its two dialogs answered by the test: the
// proposed name, restoring under another name beside a file of the stored
// name, replacing a file, cancelling, refusing a file that is no store
// file, and leaving catalogues and the change list as they were.
#include "core/selective_restore.h"
#include "core/store_texts.h"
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
