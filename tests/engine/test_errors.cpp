// The message table, the engine's exceptions and the two reporting routines.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/component.h"
#include "engine/errors.h"
#include "engine/messages.h"

using namespace zapaslon::engine;

// Walks the whole table once, then looks up chosen texts through MessageText, so both the raw rows
// and the lookup are covered.
TEST(MessageTable, CountOrderAndSpotChecks) {
  // 28 codes in use, 42 kept for completeness, 11 filter texts.
  EXPECT_EQ(std::size(kMessageTable), 81u);
  std::set<int32_t> codes;
  int32_t previous = 0;
  for (const auto& m : kMessageTable) {
    // insert().second is false for a code already seen, so a duplicate row is reported with its
    // number.
    EXPECT_TRUE(codes.insert(m.code).second) << m.code;
    // Strictly rising order is required: two rows with 25102 would fail here as well as in the set
    // check.
    EXPECT_GT(m.code, previous);
    EXPECT_FALSE(m.text.empty()) << m.code;
    EXPECT_GE(m.code, 25102);
    EXPECT_LE(m.code, 26999);
    previous = m.code;
  }
  struct {
    int32_t code;
    std::string_view text;
  } spots[] = {
      {25102, "File is read-only"},
      {25111, "Invalid code incountered"},
      {25120, "Invalid directory... defaulting to current"},
      {25139, "Invalid or unsupported archive type for this operation"},
      {25145, "Inconsistant local header"},
      {25192, "Ambiguous Shannon-Fano decode tree encountered"},
      {25197, "Stream read/write error"},
      {25901, "Extraction of this cabinet requires first disk of set"},
      {26001, "ALL Archives |*.arc;*.arj;*.bh;*.cab;*.exe;*.gz;*.ha;*.lha;*.lzh;*.pak;*.rar;*.tar;*.z;*.zip;*.zoo"},
      {26008, "All_BlakHole  (*.bh ,*.exe)|*.bh;*.exe"},
      {26900, "Skipped File"},
      {26999, "Nothing to do"},
  };
  for (const auto& s : spots) EXPECT_EQ(MessageText(s.code), s.text) << s.code;
  // 25101 lies just below the lowest code the table may hold, so it checks the edge; an unknown
  // code yields an empty text, not an exception.
  EXPECT_TRUE(MessageText(25101).empty());
  EXPECT_TRUE(MessageText(0).empty());
}

TEST(MessageTable, EveryNamedCodeHasItsText) {
  // These are the 28 codes counted as in use above. The list is kept by hand, so a new constant is
  // only covered once it is added here.
  const std::vector<int32_t> named = {
      kBadBlock,          kInvalidCode,     kErrorWriting,           kErrorClosing,
      kIncompleteCodeSet, kCrcFailed,       kErrorOpening,           kErrorReading,
      kHeaderIdError,     kUnsupportedArchiveType, kInvalidFileName, kBadLengths,
      kInconsistentLocalHeader, kTooManyNestedDirs, kEventNotAssigned, kAmbiguousTree,
      kStackOverflow,     kStreamError,     kUnsupportedMethod,      kUnknownFileType,
      kInvalidPassword,   kPasswordFailed,  kNothingToDo,           kUnsupportedEncryption,
      kCannotReplace,     kNameTooLong,     kDamagedSize,            kEntriesNotFound};
  for (int32_t code : named) EXPECT_FALSE(MessageText(code).empty()) << code;
  EXPECT_EQ(MessageText(kErrorWriting), "Error writing to file");
  EXPECT_EQ(MessageText(kErrorReading), "Error reading file or unexpected end of file");
}

TEST(Exceptions, TextsAndClasses) {
  E_RAISE e(26999);
  EXPECT_STREQ(e.what(), "Nothing to do");
  EXPECT_EQ(e.Code(), 26999);
  // 12345 has no row in the table, so the text falls back to "Error " and the number.
  EXPECT_STREQ(E_RAISE(12345).what(), "Error 12345");
  EXPECT_STREQ(EInvalidMatch(10, 4, 258).what(), "Start: 10, Match: 4, Length: 258");
  // All derive from the engine's base, so one handler can see them all.
  const Exception& base = e;
  EXPECT_STREQ(base.what(), "Nothing to do");
}

namespace {
// Holds copies of the handler's arguments, which arrive as references, so they can be checked
// after the call has returned.
struct Report {
  std::string fn, volume;
  int32_t code;
};
}  // namespace

TEST(Reporting, ReportGoesToOnErrorAndTheWorkGoesOn) {
  EngineContext context;
  TUnBase component(context);
  component.ReportError("a.zip", "0", kCrcFailed);  // unassigned: nothing happens

  std::vector<Report> got;
  component.OnError = [&](TZipCommon& sender, const std::string& fn, const std::string& volume, int32_t code) {
    // Comparing addresses proves that the handler receives the reporting component itself, seen
    // through its base type.
    EXPECT_EQ(&sender, &component);
    got.push_back({fn, volume, code});
  };
  component.ReportError("a.zip", "0", kCrcFailed);
  // ASSERT stops the test here if nothing was recorded; got[0] below would otherwise read past the
  // end of an empty vector.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].fn, "a.zip");
  EXPECT_EQ(got[0].volume, "0");
  EXPECT_EQ(got[0].code, kCrcFailed);
}

TEST(Reporting, RaiseReportsThenThrowsTheCodesText) {
  EngineContext context;
  TCompBase component(context);
  int calls = 0;
  component.OnError = [&](TZipCommon&, const std::string& fn, const std::string&, int32_t code) {
    ++calls;
    EXPECT_EQ(code, kNothingToDo);
  };
  // A written-out try block is used because the caught object's text and code are checked too.
  // FAIL() leaves the test at once if nothing is thrown.
  try {
    component.RaiseError("x.zip", "0", kNothingToDo);
    FAIL() << "no exception";
  } catch (const E_RAISE& e) {
    EXPECT_STREQ(e.what(), "Nothing to do");
    EXPECT_EQ(e.Code(), kNothingToDo);
  }
  // One call shows that the handler ran before the exception left RaiseError, and that it was not
  // notified twice.
  EXPECT_EQ(calls, 1);

  // Without OnError the exception is raised all the same.
  component.OnError = nullptr;
  EXPECT_THROW(component.RaiseError("x.zip", "0", kHeaderIdError), E_RAISE);

  // An exception of the handler replaces the engine's own.
  component.OnError = [](TZipCommon&, const std::string&, const std::string&, int32_t) {
    throw std::logic_error("handler");
  };
  EXPECT_THROW(component.RaiseError("x.zip", "0", kHeaderIdError), std::logic_error);
}

// In the design state a report goes to DesignWarning and OnError stays silent, even though both
// are assigned.
TEST(Reporting, DesignStateWarnsInsteadOfCallingOnError) {
  EngineContext context;
  TUnBase component(context);
  component.SetDesigning(true);
  bool called = false;
  std::string warning;
  component.OnError = [&](TZipCommon&, const std::string&, const std::string&, int32_t) { called = true; };
  component.DesignWarning = [&](const std::string& text) { warning = text; };
  component.ReportError("a.zip", "0", kUnknownFileType);
  EXPECT_FALSE(called);
  // The warning is the file name, a carriage return, then the message with a closing full stop;
  // volume "0" does not appear in it.
  EXPECT_EQ(warning, "a.zip\rUnknown file type.");
  // The design state changes only where the report goes: RaiseError must still throw, so callers
  // can rely on it not returning.
  EXPECT_THROW(component.RaiseError("a.zip", "0", kUnknownFileType), E_RAISE);
}
