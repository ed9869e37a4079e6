// The component base: defaults, property rules, the extraction target path
// in both path styles, the temporary file, the loading step and the run
// frame.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/component.h"
#include "engine/crc.h"
#include "tests/support/file_systems.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

using namespace zapaslon::engine;
using namespace zapaslon::testsupport;
namespace fsys = std::filesystem;

namespace {
// Pins down how the compressing and extracting bases keep their properties, build target paths,
// handle temporary files and frame a run. The components work on an EngineContext that several of
// them can share, so many checks ask which assignment reaches the context and which stays in the
// component. Windows paths are checked as text only, while the POSIX cases use real folders and
// move the process's current directory, which they must put back for the tests that follow. The
// run frame is driven by a small subclass whose recorded trace and events show the order of the
// steps.
std::string cwd() { return fsys::current_path().string(); }
}  // namespace

TEST(ComponentDefaults, CompressingBase) {
  EngineContext context;
  TCompBase c(context);
  EXPECT_EQ(c.Switch(), swAdd);
  EXPECT_EQ(c.ProgressNotify(), Ten);
  EXPECT_TRUE(c.FileSpec().empty());
  EXPECT_FALSE(c.StoreDirs());
  EXPECT_FALSE(c.RecurseDirs());
  EXPECT_FALSE(c.Cancel());
  EXPECT_TRUE(c.Passwords().empty());
  EXPECT_EQ(c.ArchiveFile(), "");
  EXPECT_EQ(c.ArcType(), atNA);
  EXPECT_EQ(c.ZipCmntBufSize(), 0);
  EXPECT_TRUE(c.SupportedMethods().Empty());
  // Joined with "or", so a single handler set by default fails the check.
  EXPECT_FALSE(c.OnProgress || c.OnError || c.OnBegin || c.OnEnd || c.OnRecurseDir);
  EXPECT_TRUE(c.Execute());
  // About is fixed.
  std::string about = c.About();
  EXPECT_FALSE(about.empty());
  c.SetAbout("something else");
  EXPECT_EQ(c.About(), about);
}

TEST(ComponentDefaults, ExtractingBase) {
  EngineContext context;
  // Starts from a value other than the default; otherwise the check on the context below could not
  // show that the constructor wrote to it.
  context.SetDateTo = CurDate;
  TUnBase u(context);
  EXPECT_EQ(u.FileSpec(), "*.*");
  EXPECT_EQ(u.ProgressNotify(), Ten);
  EXPECT_EQ(u.SetDateTo(), OrigDate);
  EXPECT_EQ(context.SetDateTo, OrigDate);  // the constructor assigns through the setter
  EXPECT_FALSE(u.UseStoredDirs());
  EXPECT_EQ(u.ExtractDir(), "");
  EXPECT_EQ(u.ArcType(), atNA);
  EXPECT_EQ(u.RecordCount(), 0);
  EXPECT_TRUE(u.Passwords().empty());
}

TEST(ComponentLoading, ConstructionLeavesTheContextsOutputAlone) {
  // Where decoded data goes belongs to an extracting run, not to the
  // context: making or loading a component puts nothing there, and a
  // routine someone else put there stays.
  EngineContext context;
  TUnBase first(context);
  TCompBase writer(context);
  EXPECT_FALSE(context.WriteOutput);
  int calls = 0;
  // Returns true and counts its calls, so the checks below prove that this very routine is still
  // in place and not a replacement.
  context.WriteOutput = [&calls](const uint8_t*, int64_t) { return ++calls > 0; };
  TUnBase u(context);
  u.Loaded();
  ASSERT_TRUE(context.WriteOutput);
  EXPECT_TRUE(context.WriteOutput(nullptr, 0));
  EXPECT_EQ(calls, 1);
  // The loading step of an extracting component restores an empty FileSpec.
  u.SetFileSpec("");
  u.Loaded();
  EXPECT_EQ(u.FileSpec(), "*.*");
}

TEST(ArchiveFile, SlashesPositionsAndEmptyAssignment) {
  EngineContext context;
  TUnBase w(context, PathStyle::Windows);
  context.EntryCount = 7;
  // Assigning a name does more than store it: the Windows style turns "/" into "\", the position
  // goes to 1, the entry count to 0, and detection runs at once.
  w.SetArchiveFile("C:/Backup/a.zbak");
  EXPECT_EQ(w.ArchiveFile(), "C:\\Backup\\a.zbak");
  EXPECT_EQ(w.ArchivePos(), 1);
  EXPECT_EQ(context.EntryCount, 0);
  EXPECT_EQ(w.ArcType(), atFileError);  // nothing of that name here

  w.SetArchivePos(55);
  context.EntryCount = 3;
  // An empty name clears the name and the type only; the position 55 and the entry count 3 set
  // just before must survive.
  w.SetArchiveFile("");
  EXPECT_EQ(w.ArchiveFile(), "");
  EXPECT_EQ(w.ArcType(), atNA);
  EXPECT_EQ(w.ArchivePos(), 55);
  EXPECT_EQ(context.EntryCount, 3);

  TUnBase p(context);
  // The blanks at both ends and the backslash are legal in a POSIX file name, so none may be
  // trimmed or converted.
  p.SetArchiveFile(" rel/dir\\x.zip ");
  EXPECT_EQ(p.ArchiveFile(), " rel/dir\\x.zip ");  // stored unchanged
}

TEST(ArchiveFile, ReadingChangesNothingAndArcTypeWriteReruns) {
  TempDir dir;
  EngineContext context;
  TUnBase u(context);
  // Cancel is set first so that a getter that resets it would be noticed.
  u.SetCancel(true);
  (void)u.ArchiveFile();
  EXPECT_TRUE(u.Cancel()) << "a getter changes nothing";
  u.SetCancel(false);

  u.SetArcType(atZIP);  // empty ArchiveFile: detection cannot open anything
  EXPECT_EQ(u.ArcType(), atFileError);

  // Five bytes are too few for detection, which reports such a file like one that cannot be
  // opened.
  writeBytes(dir / "short", "12345");
  u.SetArchiveFile(dir / "short");
  EXPECT_EQ(u.ArcType(), atFileError);
  writeBytes(dir / "short", "plain text, no archive");
  EXPECT_EQ(u.ArcType(), atFileError);  // not re-examined until assigned
  // The assigned value is not kept: writing the type only triggers a new detection, which now sees
  // the 22 bytes written above.
  u.SetArcType(atNA);
  EXPECT_EQ(u.ArcType(), atUnknown);
  EXPECT_EQ(u.ArchiveSize(), 22);
  EXPECT_EQ(u.ArchiveStart(), 1);
}

TEST(ExtractDir, WindowsAndPosixRules) {
  EngineContext context;
  TUnBase w(context, PathStyle::Windows);
  w.SetExtractDir("C:/Out");
  EXPECT_EQ(w.ExtractDir(), "C:\\Out\\");
  // A root already ends in the separator, and no second one may be added.
  w.SetExtractDir("C:\\");
  EXPECT_EQ(w.ExtractDir(), "C:\\");
  w.SetArchiveFile("C:\\x.zbak");
  // An empty directory is replaced by that of the archive at the moment of the assignment, so the
  // order of these two calls matters. A bare archive name, as further below, leaves it empty.
  w.SetExtractDir("");
  EXPECT_EQ(w.ExtractDir(), "C:\\");
  w.SetArchiveFile("C:\\Arc\\x.zbak");
  w.SetExtractDir("");
  EXPECT_EQ(w.ExtractDir(), "C:\\Arc\\");
  w.SetArchiveFile("x.zbak");
  w.SetExtractDir("");
  EXPECT_EQ(w.ExtractDir(), "");
  w.SetArchiveFile("");
  w.SetExtractDir("");
  EXPECT_EQ(w.ExtractDir(), "");

  TUnBase p(context);
  p.SetExtractDir("/home/u/out");
  EXPECT_EQ(p.ExtractDir(), "/home/u/out/");
  // The backslash is an ordinary character here, so the name still gets its closing "/".
  p.SetExtractDir("back\\slash");
  EXPECT_EQ(p.ExtractDir(), "back\\slash/");
  p.SetArchiveFile("/srv/arc/x.zbak");
  p.SetExtractDir("");
  EXPECT_EQ(p.ExtractDir(), "/srv/arc/");
  p.SetArchiveFile("/x.zbak");
  p.SetExtractDir("");
  EXPECT_EQ(p.ExtractDir(), "/");
}

TEST(DefaultDir, FallsBackToTheCurrentDirectory) {
  TempDir dir;
  EngineContext context;
  TCompBase c(context);
  EXPECT_EQ(c.DefaultDir(), cwd() + "/");  // empty reads as the current directory
  {
    // Reading stores nothing: an empty value goes on following the
    // current directory.
    const std::string saved = cwd();
    // The value is read inside the temporary folder and the old directory restored before the
    // checks, as the second one expects it back.
    fsys::current_path(dir.str());
    const std::string now = c.DefaultDir();
    fsys::current_path(saved);
    // The current directory is reported with symbolic links resolved, while the temporary folder's
    // own name may contain some.
    EXPECT_EQ(now, fsys::canonical(dir.str()).string() + "/");
    EXPECT_EQ(c.DefaultDir(), saved + "/");
  }
  c.SetDefaultDir(dir.str());
  EXPECT_EQ(c.DefaultDir(), dir.str() + "/");
  c.SetDefaultDir(dir.str() + "/");
  EXPECT_EQ(c.DefaultDir(), dir.str() + "/");
  // A directory that does not exist is not reported as an error; reading falls back to the current
  // one.
  c.SetDefaultDir(dir / "does-not-exist");
  EXPECT_EQ(c.DefaultDir(), cwd() + "/");
  c.SetDefaultDir("   ");
  EXPECT_EQ(c.DefaultDir(), cwd() + "/");
}

TEST(Properties, ClampsAcceptanceAndCopies) {
  EngineContext context;
  TUnBase u(context);
  // Values are clamped to 0 to 32767. The low 32 bits of the last input, 2 to the 40th, are all
  // zero, so narrowing before clamping would give 0 instead of 32767.
  struct {
    int64_t in;
    int32_t out;
  } sizes[] = {{40000, 32767}, {-5, 0}, {32767, 32767}, {0, 0}, {100, 100}, {int64_t(1) << 40, 32767}};
  for (auto s : sizes) {
    u.SetZipCmntBufSize(s.in);
    EXPECT_EQ(u.ZipCmntBufSize(), s.out) << s.in;
  }

  // The base accepts no method; a writer fills the set when it is loaded.
  struct Writer : TCompBase {
    using TCompBase::TCompBase;
    // Fills the protected set directly, standing in for what loading a writer does.
    void Accept(TCompressMethods m) { SupportedMethods_ = m; }
  } writer(context);
  // A method outside the set is ignored without an error and the previous one stays, so the value
  // is remembered for comparison.
  const TCompressMethod before = writer.CompressMethod();
  writer.SetCompressMethod(mtDeflate);
  EXPECT_EQ(writer.CompressMethod(), before);
  writer.Accept({mtStore, mtDeflate});
  writer.SetCompressMethod(mtDeflate);
  EXPECT_EQ(writer.CompressMethod(), mtDeflate);
  for (auto rejected : {mtFuse, mtFrozen, mtFastest}) {
    writer.SetCompressMethod(rejected);
    EXPECT_EQ(writer.CompressMethod(), mtDeflate);
  }

  std::vector<std::string> passwords = {"one", "two"};
  u.SetPasswords(passwords);
  // Changing the caller's list afterwards must not show in the component, which holds its own
  // copy.
  passwords.push_back("three");
  EXPECT_EQ(u.Passwords(), (std::vector<std::string>{"one", "two"}));
}

TEST(Properties, SetDateToKeepsTheEngineWideCopy) {
  EngineContext context;
  // Each component keeps its own value, and each write also goes to the shared context, where the
  // last writer wins. In the end first still reads CurDate although the context holds OrigDate.
  TUnBase first(context), second(context);
  first.SetSetDateTo(CurDate);
  EXPECT_EQ(context.SetDateTo, CurDate);
  EXPECT_EQ(second.SetDateTo(), OrigDate);
  EXPECT_EQ(context.SetDateTo, CurDate) << "reading changes nothing";
  second.SetSetDateTo(OrigDate);
  EXPECT_EQ(context.SetDateTo, OrigDate);
  EXPECT_EQ(first.SetDateTo(), CurDate);
}

namespace {
// One row of the target path tables: the settings, the assigned name, then the expected target and
// ExtractDir. The POSIX test gives the two expected paths relative to its temporary folder and
// adds that folder when comparing.
struct TargetCase {
  const char* archive;
  const char* extractDir;
  bool useStoredDirs;
  const char* name;
  const char* currentFile;
  const char* extractDirAfter;
};
}  // namespace

TEST(SetCurrentFile, ExtractingWindowsForm) {
  CwdGuard keep;
  EngineContext context;
  const TargetCase cases[] = {
      {"", "C:\\Out\\", false, "docs/a.txt", "C:\\Out\\a.txt", "C:\\Out\\"},
      {"", "C:\\Out\\", true, "docs/a.txt", "C:\\Out\\docs\\a.txt", "C:\\Out\\"},
      {"", "C:\\Out\\", true, "C:\\Data\\a.txt", "C:\\Out\\Data\\a.txt", "C:\\Out\\"},
      {"", "C:\\Out\\", true, "\\Data\\a.txt", "C:\\Out\\Data\\a.txt", "C:\\Out\\"},
      {"", "C:\\Out\\", false, "C:\\Out\\sub\\a.txt", "C:\\Out\\a.txt", "C:\\Out\\"},  // prefix cut
      {"", "C:\\Out\\", true, "C:\\Out\\sub\\a.txt", "C:\\Out\\sub\\a.txt", "C:\\Out\\"},
      {"", "", false, "C:\\Data\\a.txt", "C:\\Data\\a.txt", "C:\\Data\\"},  // back to its place
      {"C:\\Arc\\x.zip", "", false, "a.txt", "C:\\Arc\\a.txt", ""},
      {"", "Out\\", false, "a.txt", "\\Out\\a.txt", "Out\\"},  // rooted on the current drive
      {"", "C:\\Out\\", true, "..\\..\\Windows\\a.txt", "C:\\Out\\Windows\\a.txt", "C:\\Out\\"},
  };
  for (const auto& c : cases) {
    // A new component for each row, because assigning a name can fill an empty ExtractDir, as the
    // C:\Data row expects, and that would leak into the next row.
    TUnBase u(context, PathStyle::Windows);
    u.SetExtractDir(c.extractDir);
    u.SetArchiveFile(c.archive);
    u.SetUseStoredDirs(c.useStoredDirs);
    u.SetCurrentFile(c.name);
    EXPECT_EQ(u.CurrentFile(), c.currentFile) << c.name;
    EXPECT_EQ(u.ExtractDir(), c.extractDirAfter) << c.name;
  }
  TUnBase u(context, PathStyle::Windows);
  u.SetExtractDir("C:\\Out");
  u.SetCurrentFile("a.txt");
  // An empty name clears the target but leaves ExtractDir as it is.
  u.SetCurrentFile("");
  EXPECT_EQ(u.CurrentFile(), "");
  EXPECT_EQ(u.ExtractDir(), "C:\\Out\\");
}

TEST(SetCurrentFile, ExtractingPosixFormOnARealTree) {
  CwdGuard keep;
  TempDir dir;
  fsys::create_directories(dir / "out/docs");
  fsys::create_directories(dir / "arc");
  // The rows below keep pointers into this string, so it must stay alive and unchanged while they
  // are used.
  const std::string out = dir / "out/";
  EngineContext context;

  const TargetCase cases[] = {
      {"", out.c_str(), false, "docs/a.txt", "out/a.txt", "out/"},
      {"", out.c_str(), true, "docs/a.txt", "out/docs/a.txt", "out/"},
      {"", out.c_str(), true, "/etc/a.txt", "out/etc/a.txt", "out/"},  // absolute names stay inside
      {"", out.c_str(), true, "../../x/a.txt", "out/x/a.txt", "out/"},
      {"", out.c_str(), false, "../../a.txt", "out/a.txt", "out/"},
      {"", out.c_str(), true, "d\\e:f.txt", "out/d\\e:f.txt", "out/"},  // "\" and ":" are name characters
  };
  for (const auto& c : cases) {
    TUnBase u(context);
    u.SetExtractDir(c.extractDir);
    u.SetArchiveFile(c.archive);
    u.SetUseStoredDirs(c.useStoredDirs);
    u.SetCurrentFile(c.name);
    EXPECT_EQ(u.CurrentFile(), dir / c.currentFile) << c.name;
    EXPECT_EQ(u.ExtractDir(), dir / c.extractDirAfter) << c.name;
  }

  // The current directory stays where it is.
  const std::string before = cwd();
  TUnBase u(context);
  u.SetExtractDir(out);
  u.SetUseStoredDirs(true);
  u.SetCurrentFile("docs/a.txt");
  EXPECT_EQ(cwd(), before);
  // The folder missing does not exist under out; even then the current directory must not move.
  u.SetCurrentFile("missing/a.txt");
  EXPECT_EQ(cwd(), before);
  // From here on the current directory is arc, which the last of the three cases below depends on.
  fsys::current_path(dir / "arc");

  // No ExtractDir: the name's directory, or the archive's, or the current one.
  TUnBase fromName(context);
  fromName.SetCurrentFile(dir / "arc/a.txt");
  EXPECT_EQ(fromName.CurrentFile(), dir / "arc/a.txt");
  // A directory taken from the name is stored in ExtractDir, while one taken from the archive, as
  // in the next case, is used without being stored.
  EXPECT_EQ(fromName.ExtractDir(), dir / "arc/");
  TUnBase fromArchive(context);
  fromArchive.SetArchiveFile(dir / "arc/x.zip");
  fromArchive.SetCurrentFile("b.txt");
  EXPECT_EQ(fromArchive.CurrentFile(), dir / "arc/b.txt");
  EXPECT_EQ(fromArchive.ExtractDir(), "");
  TUnBase fromCurrent(context);
  fromCurrent.SetCurrentFile("c.txt");
  EXPECT_EQ(fromCurrent.CurrentFile(), dir / "arc/c.txt");  // the current directory is arc

  // A relative target is taken from the directory that was current when the
  // path was assigned.
  fsys::current_path(dir.str());
  TUnBase relative(context);
  relative.SetExtractDir("out");
  // Several names in a row show that each is resolved from the same base: a target built on the
  // previous one would give out/out/y.txt. The folder docs is dropped because stored directories
  // are off.
  for (const char* name : {"z.txt", "y.txt", "docs/x.txt"}) {
    relative.SetCurrentFile(name);
    EXPECT_EQ(relative.CurrentFile(), dir / ("out/" + fsys::path(name).filename().string())) << name;
  }
  fsys::current_path(dir.str());
  TUnBase besideArchive(context);
  besideArchive.SetArchiveFile("arc/x.zip");
  for (const char* name : {"a.txt", "b.txt"}) {
    besideArchive.SetCurrentFile(name);
    EXPECT_EQ(besideArchive.CurrentFile(), dir / (std::string("arc/") + name)) << name;
  }
  besideArchive.SetExtractDir("");  // the archive's directory, counted from where the archive was named
  // Moving away shows that the base was fixed earlier; following the current directory would give
  // out/arc/c.txt.
  fsys::current_path(dir / "out");
  besideArchive.SetCurrentFile("c.txt");
  EXPECT_EQ(besideArchive.CurrentFile(), dir / "arc/c.txt");
  fsys::current_path(dir.str());
  TUnBase fromRelativeName(context);
  // The first name fills ExtractDir with out/docs/; the second must not be placed below it again
  // as out/docs/out/docs/b.txt.
  for (const char* name : {"out/docs/a.txt", "out/docs/b.txt"}) {
    fromRelativeName.SetCurrentFile(name);
    EXPECT_EQ(fromRelativeName.CurrentFile(), dir / name) << name;
  }
  // ExtractDir keeps the relative form in which it was given, although the targets built from it
  // are absolute.
  EXPECT_EQ(fromRelativeName.ExtractDir(), "out/docs/");
}

TEST(SetCurrentFile, CompressingKeepsOrPrefixesTheName) {
  EngineContext context;
  TCompBase c(context);
  c.SetScanDir("/home/u/docs");
  c.SetCurrentFile("a.txt");
  EXPECT_EQ(c.CurrentFile(), "a.txt");
  // Only with StoreDirs on is the scan directory put before the name, with the separator of the
  // path style added between them.
  c.SetStoreDirs(true);
  c.SetCurrentFile("a.txt");
  EXPECT_EQ(c.CurrentFile(), "/home/u/docs/a.txt");
  c.SetCurrentFile("");
  EXPECT_EQ(c.CurrentFile(), "");

  TCompBase w(context, PathStyle::Windows);
  w.SetStoreDirs(true);
  w.SetScanDir("C:\\Data");
  w.SetCurrentFile("a.txt");
  EXPECT_EQ(w.CurrentFile(), "C:\\Data\\a.txt");
}

TEST(TempFileStream, SlotsAndDeletion) {
  EngineContext context;
  std::string first, second;
  {
    // The first stream registers its file name in the context's first slot; a second one opened
    // while that is taken uses the second slot.
    TTempFileStream a(context);
    first = a.FileName();
    EXPECT_EQ(context.FirstTempName, first);
    EXPECT_EQ(a.write("abc", 3), 3);
    // Writing left the position behind the three bytes, so reading must go back to the start
    // first.
    EXPECT_TRUE(a.seek(0));
    char buf[4] = {};
    EXPECT_EQ(a.read(buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    {
      TTempFileStream b(context);
      second = b.FileName();
      EXPECT_EQ(context.SecondTempName, second);
      EXPECT_NE(first, second);
    }
    // Freeing the second does not delete it while the first slot is set.
    EXPECT_TRUE(fsys::exists(second));
  }
  EXPECT_TRUE(fsys::exists(first));  // the first slot's file is the writer's to delete
  EXPECT_EQ(fsys::file_size(first), 3u);

  // With the first slot cleared, a stream deletes the second slot's file.
  fsys::remove(first);
  fsys::remove(second);
  // The files are gone, but a new stream chooses its slot by whether the first name is empty, so
  // the names must be cleared too.
  context.FirstTempName.clear();
  context.SecondTempName.clear();
  std::string made;
  {
    TTempFileStream a(context);
    made = a.FileName();
    context.FirstTempName.clear();  // as the writer does once it has taken the name
    // With the first slot free again, this stream registers there although a is still open.
    TTempFileStream b(context);
    EXPECT_EQ(context.FirstTempName, b.FileName());
  }
  // This name stands in neither slot when the streams end, and its file is still there for the
  // test to remove.
  EXPECT_TRUE(fsys::exists(made));
  fsys::remove(made);
  fsys::remove(context.FirstTempName);
}

TEST(TempFileStream, FailingNameServiceRaisesFileOpenError) {
  EngineContext context;
  HookedFs fs;
  // Declared after fs, so the guard ends first and the file system outlives its installation.
  FileSystemScope guard(&fs);
  // An empty name is how the service reports failure.
  fs.onMakeTempFile = [](const std::string&, const std::string&) { return std::string(); };
  EXPECT_THROW(TTempFileStream stream(context), EFOpenError);
  // A constructor that fails must not leave a name in the slot, or the next stream would take it
  // as occupied.
  EXPECT_TRUE(context.FirstTempName.empty());
}

namespace {
// A minimal extracting run on the base's frame: one entry, a report-only
// code, then a raised one.
class FrameRun : public TUnBase {
 public:
  using TUnBase::TUnBase;
  bool raise = true;
  std::vector<std::string> trace;
  uint8_t stepSeen = 0;
  bool tableDuringRun = false;

  // BeginRun sets up the context, and the body runs inside CatchEngineErrors, which returns false
  // when an engine error was raised in it. FinishRun stands outside, so it is reached in both
  // cases.
  void Execute() override {
    BeginRun();
    // Copied during the run, because the frame's settings in the context are taken down again at
    // the end.
    stepSeen = Context().NotifyStep;
    // Cancel is part of the condition because the test sets it beforehand; BeginRun must have
    // cleared it.
    tableDuringRun = Context().CrcTable != nullptr && Context().ProgressSink && !Cancel();
    bool finished = CatchEngineErrors([&] {
      FireActivate();
      SetCurrentFile("");
      // Written directly to the field, which bypasses the target path building, so the events
      // carry the bare name.
      CurrentFile_ = "entry.txt";
      Context().ProgressSink(40);
      // ReportError calls the handler and returns, so the next trace entry is made; RaiseError
      // below leaves the body.
      ReportError(CurrentFile_, "0", kCrcFailed);
      trace.push_back("after report");
      if (raise) RaiseError(ArchiveFile_, "0", kNothingToDo);
      trace.push_back("end of body");
    });
    trace.push_back(finished ? "finished" : "ended quietly");
    FinishRun(true);
  }
};
}  // namespace

TEST(RunFrame, SinkStepTableEventsAndQuietEnd) {
  EngineContext context;
  FrameRun run(context);
  run.SetProgressNotify(Fifteen);
  std::vector<std::string> events;
  run.OnActivate = [&](TZipCommon&) { events.push_back("activate"); };
  run.OnDeactivate = [&](TZipCommon&) { events.push_back("deactivate"); };
  run.OnProgress = [&](TZipCommon&, const std::string& fn, uint8_t p) {
    events.push_back("progress " + fn + " " + std::to_string(p));
  };
  run.OnError = [&](TZipCommon&, const std::string& fn, const std::string& v, int32_t code) {
    events.push_back("error " + fn + " " + v + " " + std::to_string(code));
  };
  run.SetCancel(true);
  // The raised error reaches OnError but must not escape from Execute.
  EXPECT_NO_THROW(run.Execute());
  EXPECT_EQ(run.stepSeen, 15);
  EXPECT_TRUE(run.tableDuringRun);
  EXPECT_EQ(context.CrcTable, nullptr);
  EXPECT_FALSE(context.ProgressSink);
  // The second error has two blanks after its first word because no archive was named and its file
  // name is empty.
  EXPECT_EQ(events, (std::vector<std::string>{"activate", "progress entry.txt 40", "error entry.txt 0 25117",
                                              "error  0 26999", "deactivate"}));
  EXPECT_EQ(run.trace, (std::vector<std::string>{"after report", "ended quietly"}));

  run.raise = false;
  run.trace.clear();
  // The same component runs a second time, which shows that a run ended by an error leaves the
  // frame usable.
  run.Execute();
  EXPECT_EQ(run.trace, (std::vector<std::string>{"after report", "end of body", "finished"}));
}

TEST(RunFrame, DestroyedComponentLeavesNoSink) {
  EngineContext context;
  {
    FrameRun run(context);
    run.SetProgressNotify(Five);
    // Install without finishing, as a run cut short by a foreign exception.
    struct Peek : FrameRun {
      using FrameRun::FrameRun;
      // Opens up the protected step that puts the progress sink into the context, without the
      // matching end of a run.
      void Start() { InstallProgress(); }
    };
    Peek peek(context);
    peek.Start();
    EXPECT_TRUE(context.ProgressSink);
  }
  // The context outlives the component, so a sink left behind would call into a destroyed object.
  EXPECT_FALSE(context.ProgressSink);
}
