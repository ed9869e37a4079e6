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

TEST(IsMatch, LongNamesFromAForeignArchive) {
  // A ZIP entry name may be 65535 bytes long. Stars in it are matched step
  // by step, not by one nested call per star, so a name of stars cannot
  // exhaust the stack; and a long name costs no copy per step.
  EXPECT_TRUE(IsMatch(std::string(65535, '*'), "*.*"));
  EXPECT_TRUE(IsMatch(std::string(65535, 'a'), "*.*"));
  EXPECT_FALSE(IsMatch(std::string(20000, '*') + "x", "*.doc"));
  EXPECT_TRUE(IsMatch("*.*", std::string(65535, '*')));
}

namespace {
// The matching procedure transcribed step by step, 1-based, recursive and
// without kept results: exponential, but exact on short names.
bool literalMatch(std::string A, std::string B, PathStyle style) {
  const std::string FA = FileNamePart(SlashToBackslash(A, style), style);
  const std::string FB = FileNamePart(SlashToBackslash(B, style), style);
  if ((!A.empty() && FA.empty()) || (!B.empty() && FB.empty())) return false;
  A = FA;
  B = FB;
  if (!A.empty() && A.back() == '.')
    A.pop_back();
  else if (A.find('.') == std::string::npos && B.find(".*") != std::string::npos)
    A += ".*";
  if (!B.empty() && B.back() == '.')
    B.pop_back();
  else if (B.find('.') == std::string::npos && A.find(".*") != std::string::npos)
    B += ".*";
  bool result = true;
  if (A.empty())
    result = !B.empty() && B[0] == '*';
  else if (B.empty())
    result = A[0] == '*';
  const size_t la = A.size(), lb = B.size();
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
  size_t i = 1, j = 1;
  while (result && i <= la && j <= lb) {
    if (A[i - 1] == '?' || B[j - 1] == '?') {
      ++i, ++j;
    } else if (A[i - 1] == '*' || B[j - 1] == '*') {
      const bool inA = A[i - 1] == '*';
      size_t& own = inA ? i : j;
      const size_t ownEnd = inA ? la : lb;
      ++own;
      if (own > ownEnd) {
        (inA ? j : i) = (inA ? lb : la) + 1;
        continue;
      }
      bool found = false;
      for (size_t k = inA ? j : i; k <= (inA ? lb : la) && !found; ++k)
        found = inA ? literalMatch(A.substr(i - 1), B.substr(k - 1), style)
                    : literalMatch(A.substr(k - 1), B.substr(j - 1), style);
      if (found)
        i = la + 1, j = lb + 1;
      else
        result = false;
    } else if (up(A[i - 1]) == up(B[j - 1])) {
      ++i, ++j;
    } else {
      result = false;
    }
  }
  if (i > la) {
    while (j <= lb && B[j - 1] == '*') ++j;
    if (j <= lb) result = false;
  }
  if (j > lb) {
    while (i <= la && A[i - 1] == '*') ++i;
    if (i <= la) result = false;
  }
  return result;
}
}  // namespace

TEST(IsMatch, AgreesWithTheProcedureOnEveryShortName) {
  // Every pair of short names: with case and the separators of both styles
  // up to two characters, with dots and wildcards up to three.
  auto allNames = [](const std::string& alphabet, size_t longest) {
    std::vector<std::string> names{""};
    for (size_t n = 0; n < names.size(); ++n)
      if (names[n].size() < longest)
        for (char c : alphabet) names.push_back(names[n] + c);
    return names;
  };
  const struct {
    std::vector<std::string> names;
    PathStyle style;
  } sets[] = {{allNames("aA.*?/\\:", 2), PathStyle::Posix},
              {allNames("aA.*?/\\:", 2), PathStyle::Windows},
              {allNames("ab.*?", 3), PathStyle::Posix}};
  for (const auto& set : sets)
    for (const auto& a : set.names)
      for (const auto& b : set.names)
        ASSERT_EQ(IsMatch(a, b, set.style), literalMatch(a, b, set.style))
            << '"' << a << "\" vs \"" << b << "\" style " << int(set.style);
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
