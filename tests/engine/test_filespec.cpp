// IsMatch and the FileSpec setters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/filespec.h"

using namespace zapaslon::engine;

namespace {
struct MatchCase {
  const char* a;
  const char* b;
  bool match;
};

void checkAll(const std::vector<MatchCase>& cases, PathStyle style) {
  for (const auto& c : cases) EXPECT_EQ(IsMatch(c.a, c.b, style), c.match) << '"' << c.a << "\" vs \"" << c.b << '"';
}
}  // namespace

TEST(IsMatch, NamesWildcardsAndDots) {
  // Style-independent cases (no separators involved).
  std::vector<MatchCase> cases = {
      {"readme", "*.*", true},        {"README.TXT", "readme.txt", true},
      {"a.txt", "?.txt", true},       {"ab.txt", "?.txt", false},
      {"abc.", "abc", true},          {"abc", "*.", true},
      {"abc", "*", true},             {"a.txt", "*", true},
      {"abc", "*.txt", false},        {"a.txt", "*.txt", true},
      {".txt", "*.txt", true},        {"report.doc", "*.txt", false},
      {"report.txt", "rep*.t?t", true}, {"report.txt", "r*t.txt", true},
      {"aXbXc", "a*b*c", true},       {"aXbXd", "a*b*c", false},
      {"abc", "", false},             {"", "", false},
      {"", "*", true},                {"", "**", true},
      {"", "*a", false},              {"*", "anything.at.all", true},
      {"a*", "abc", true},            {"?bc", "abc", true},  // wildcards on either side
      {"abc", "abcd", false},         {"abcd", "abc", false},
      {"a.b.c", "*.c", true},         {"a.b.c", "*.b", false},
      // ASCII folding only: Cyrillic "Я" / "я" (UTF-8) are different bytes.
      {"\xD0\xAF.txt", "\xD1\x8F.txt", false}, {"\xD0\xAF.TXT", "\xD0\xAF.txt", true},
  };
  checkAll(cases, PathStyle::Posix);
  checkAll(cases, PathStyle::Windows);
}

TEST(IsMatch, OnlyFileNamePartsCount) {
  checkAll({{"C:\\Out\\a.txt", "a.txt", true},
            {"a.txt", "C:\\Other\\a.txt", true},
            {"C:/Out/a.txt", "a.txt", true},
            {"C:\\Out\\", "*", false},
            {"C:", "*", false},
            {"x.txt", "D:\\", false}},
           PathStyle::Windows);
  checkAll({{"/out/a.txt", "a.txt", true},
            {"a.txt", "/other/a.txt", true},
            {"/out/", "*", false},
            {"dir\\a.txt", "a.txt", false},  // "\" is part of the name
            {"dir\\a.txt", "*a.txt", true},
            {"x:a.txt", "x:*.txt", true}},
           PathStyle::Posix);
}

TEST(IsMatch, StarsOnBothSidesStayTractable) {
  // Matched by plain backtracking the last case costs exponential time (ten
  // pairs already take seconds); with kept results all are immediate. Only
  // the answers are checked.
  std::string stars;
  for (int i = 0; i < 60; ++i) stars += "*a";
  EXPECT_FALSE(IsMatch(stars + ".doc", "*x*y*z*.txt"));
  EXPECT_TRUE(IsMatch(std::string(200, 'a') + ".txt", stars + "*.txt"));
  EXPECT_FALSE(IsMatch(std::string(200, 'a'), stars + "b"));
}

TEST(FileSpecSetters, StringFormKeepsTheFileNamePart) {
  EngineContext context;
  TUnBase windows(context, PathStyle::Windows);
  EXPECT_EQ(windows.FileSpec(), "*.*");
  windows.SetFileSpec("C:/In/a.doc");
  EXPECT_EQ(windows.FileSpec(), "a.doc");
  windows.SetFileSpec("D:b*.txt");
  EXPECT_EQ(windows.FileSpec(), "b*.txt");
  windows.SetFileSpec("");
  EXPECT_EQ(windows.FileSpec(), "");  // at run time an empty value stays empty
  windows.SetDesigning(true);
  windows.SetFileSpec("");
  EXPECT_EQ(windows.FileSpec(), "*.*");

  TUnBase posix(context);
  posix.SetFileSpec("/in/a\\b.doc");
  EXPECT_EQ(posix.FileSpec(), "a\\b.doc");
  posix.SetFileSpec("x:y.txt");
  EXPECT_EQ(posix.FileSpec(), "x:y.txt");
}

TEST(FileSpecSetters, ListFormChangesTheCallersListToo) {
  EngineContext context;
  TCompBase windows(context, PathStyle::Windows);
  std::vector<std::string> list = {"C:\\In\\a.doc", "", "b.txt", "C:/x/c.bin"};
  windows.SetFileSpec(list);
  EXPECT_EQ(list, (std::vector<std::string>{"a.doc", "b.txt", "c.bin"}));
  EXPECT_EQ(windows.FileSpec(), list);

  TCompBase posix(context);
  std::vector<std::string> plist = {"/home/u/a.doc", "", "sub/b*.txt", "c\\d"};
  posix.SetFileSpec(plist);
  EXPECT_EQ(posix.FileSpec(), (std::vector<std::string>{"a.doc", "b*.txt", "c\\d"}));

  // Items added directly keep what they hold.
  posix.FileSpec().push_back("/full/path/file.txt");
  EXPECT_EQ(posix.FileSpec().back(), "/full/path/file.txt");
}
