// The settings record against a backend held in memory, which keeps every
// value with its type (so wrong types can be planted) and logs the writes.
#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "core/settings.h"

using namespace zapaslon::core;

namespace {

// Loading, saving and reading all work through this one object, so a test can save, damage single
// values and load again. The logs are never cleared here; a test that measures one call clears
// them first or counts from the start.
class MemoryBackend : public SettingsBackend {
 public:
  // Integers are held in 64 bits so that a test can plant one that no 32-bit field takes. The
  // transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::variant<int64_t, std::string>, std::less<>> values;
  std::vector<std::string> writes;  // names in write order
  std::vector<std::string> reads;   // names in read order
  // False until a successful openForWriting, which is what makes the first load a first start.
  bool exists = false;
  bool writable = true;
  bool autoRun = false;
  int autoRunCalls = 0;

  bool openExisting() override { return exists; }
  std::optional<int64_t> readInteger(std::string_view name) override {
    // The name is logged before the lookup, so a missing or wrongly typed value still counts as
    // read. ReadOrder depends on this for the coordinate at which reading ends.
    reads.emplace_back(name);
    auto it = values.find(name);
    // A string under the name gives the same answer as no value at all, so the caller cannot tell
    // the two apart.
    if (it == values.end() || !std::holds_alternative<int64_t>(it->second)) return std::nullopt;
    return std::get<int64_t>(it->second);
  }
  bool openForWriting() override {
    // Opening for writing creates the store, so a later load finds it; a refused opening leaves it
    // absent.
    if (writable) exists = true;
    return writable;
  }
  void writeInteger(std::string_view name, int32_t value) override {
    values[std::string(name)] = int64_t{value};
    writes.emplace_back(name);
  }
  void finishWriting() override {}
  // Autostart is counted apart from the written values, so a test can see that a later start
  // touches neither.
  void setAutoRun() override {
    autoRun = true;
    ++autoRunCalls;
  }
  void removeAutoRun() override {
    autoRun = false;
    ++autoRunCalls;
  }
};

TEST(Settings, FirstStartSavesTheDefaultsAndEntersAutostart) {
  MemoryBackend b;
  TSettings s;
  s.AutoDelete = true;  // overwritten by the load
  LoadSettings(b, s);
  EXPECT_EQ(s, TSettings{});
  const std::pair<const char*, int64_t> expected[] = {
      {"AutoRun", 1},   {"AutoReplace", 0}, {"AutoRestore", 0}, {"AutoSave", 0},     {"AutoSeparate", 0},
      {"AutoDelete", 0}, {"CheckOnRun", 0}, {"CheckOnClose", 1}, {"MainLeft", 228},  {"MainTop", 128},
      {"MainWidth", 345}, {"MainHeight", 363}, {"PropLeft", 232}, {"PropTop", 133}, {"PropWidth", 292},
      {"PropHeight", 339}, {"Jobs", 0}};
  // These lookups add to the read log but not to the write log compared next.
  for (auto [name, value] : expected) EXPECT_EQ(b.readInteger(name), value) << name;
  // Values are written top before left, unlike the reading order, where left comes first.
  EXPECT_EQ(b.writes, (std::vector<std::string>{"AutoRun", "AutoReplace", "AutoRestore", "AutoSave", "AutoSeparate",
                                                "AutoDelete", "CheckOnRun", "CheckOnClose", "MainTop", "MainLeft",
                                                "MainHeight", "MainWidth", "PropTop", "PropLeft", "PropHeight",
                                                "PropWidth", "Jobs"}));
  EXPECT_TRUE(b.autoRun);

  // The second start reads what the first wrote, and writes nothing.
  b.writes.clear();
  b.autoRunCalls = 0;
  TSettings again;
  LoadSettings(b, again);
  EXPECT_EQ(again, TSettings{});
  EXPECT_TRUE(b.writes.empty());
  EXPECT_EQ(b.autoRunCalls, 0);
}

TEST(Settings, RoundTripOfEveryField) {
  MemoryBackend b;
  TSettings s;
  s.AutoRun = false;
  s.AutoReplace = s.AutoRestore = s.AutoSave = s.AutoSeparate = s.AutoDelete = s.CheckOnRun = true;
  s.CheckOnClose = false;
  // Negative positions and both ends of the 32-bit range have to come back unchanged; no value is
  // clamped to a screen.
  s.MainLeft = -1200;
  s.MainTop = 5;
  s.MainWidth = 800;
  s.MainHeight = 600;
  s.PropLeft = INT32_MIN;
  s.PropTop = INT32_MAX;
  s.PropWidth = 1;
  s.PropHeight = 2;
  SaveSettings(b, s);
  TSettings back;
  LoadSettings(b, back);
  EXPECT_EQ(back, s);
  // The optional is tested, not the number in it, so a stored 0 passes. A listed name without a
  // field behind it would fail here.
  for (const char* name : kSettingNames) EXPECT_TRUE(settingValue(back, name)) << name;
}

TEST(Settings, ADeletedCoordinateResetsAllEightAndKeepsTheSwitches) {
  MemoryBackend b;
  TSettings s;
  s.AutoSave = true;
  s.CheckOnClose = false;
  // These four differ from the defaults, so a coordinate that escaped the reset would show.
  s.MainLeft = 1;
  s.MainTop = 2;
  s.MainHeight = 3;
  s.PropWidth = 4;
  SaveSettings(b, s);
  b.values.erase("MainWidth");
  TSettings back;
  LoadSettings(b, back);
  EXPECT_TRUE(back.AutoSave);
  EXPECT_FALSE(back.CheckOnClose);
  const TSettings d;
  EXPECT_EQ(back.MainLeft, d.MainLeft) << "read before the missing one, reset all the same";
  EXPECT_EQ(back.MainTop, d.MainTop);
  EXPECT_EQ(back.MainHeight, d.MainHeight);
  EXPECT_EQ(back.MainWidth, d.MainWidth);
  EXPECT_EQ(back.PropWidth, d.PropWidth);
  // The 17 writes are those of the one save above: eight switches, eight coordinates and Jobs.
  EXPECT_TRUE(b.writes.size() == 17) << "a partial key is not a first start: nothing saved again";

  // A wrong type or a value no 32-bit field holds counts as missing.
  SaveSettings(b, s);
  // The save just before restored every value, so this string is the only fault. PropHeight is
  // read long after MainLeft, yet MainLeft is reset as well.
  b.values["PropHeight"] = std::string("tall");
  LoadSettings(b, back);
  EXPECT_EQ(back.MainLeft, d.MainLeft);
  SaveSettings(b, s);
  // Cut to 32 bits, 2^33 would become 0 and pass for a valid position, so the range has to be
  // tested before narrowing.
  b.values["MainTop"] = int64_t{1} << 33;
  LoadSettings(b, back);
  EXPECT_EQ(back.MainLeft, d.MainLeft);
}

// The switches in field order, then the coordinates in their own order
// (heights before widths); reading ends at the first coordinate missing.
TEST(Settings, ReadOrder) {
  MemoryBackend b;
  // Saving reads nothing back, so the log compared below holds only the names that ReadSettings
  // asks for.
  SaveSettings(b, TSettings{});
  TSettings s;
  ReadSettings(b, s);
  const std::vector<std::string> switches = {"AutoRun",      "AutoReplace", "AutoRestore", "AutoSave",
                                             "AutoSeparate", "AutoDelete",  "CheckOnRun",  "CheckOnClose"};
  std::vector<std::string> expected = switches;
  for (const char* c : {"MainLeft", "MainTop", "MainHeight", "MainWidth", "PropLeft", "PropTop", "PropHeight",
                        "PropWidth"})
    expected.emplace_back(c);
  expected.emplace_back("Jobs");
  EXPECT_EQ(b.reads, expected);
  b.values.erase("MainHeight");
  b.reads.clear();
  ReadSettings(b, s);
  // Eight switches and three coordinates stay, MainLeft, MainTop and the missing MainHeight
  // itself. Jobs is still read after the coordinates break off.
  expected.resize(switches.size() + 3);
  expected.emplace_back("Jobs");
  EXPECT_EQ(b.reads, expected);
}

TEST(Settings, AWrongTypedSwitchTakesItsOwnDefault) {
  MemoryBackend b;
  TSettings s;
  // Saved as off and then spoilt, AutoRun comes back on. That proves the default was taken and not
  // the earlier value.
  s.AutoRun = false;
  s.AutoReplace = true;
  s.MainLeft = 10;
  SaveSettings(b, s);
  b.values["AutoRun"] = std::string("yes");
  b.values.erase("CheckOnClose");
  b.values["AutoRestore"] = int64_t{7};  // any nonzero value is on
  TSettings back;
  LoadSettings(b, back);
  EXPECT_TRUE(back.AutoRun) << "default";
  EXPECT_TRUE(back.CheckOnClose) << "default";
  EXPECT_TRUE(back.AutoReplace) << "as stored";
  EXPECT_TRUE(back.AutoRestore);
  EXPECT_EQ(back.MainLeft, 10) << "the coordinates are read as usual";
}

TEST(Settings, NothingIsWrittenWhenTheStoreCannotBeOpened) {
  MemoryBackend b;
  b.writable = false;
  TSettings s;
  LoadSettings(b, s);
  EXPECT_EQ(s, TSettings{});
  EXPECT_TRUE(b.writes.empty());
  EXPECT_TRUE(b.autoRun) << "the autostart entry is a separate store";
  // The refused opening left no store behind, so reading reports that there is nothing to read.
  EXPECT_FALSE(ReadSettings(b, s));
}

TEST(Settings, FieldsByName) {
  TSettings s;
  // Any nonzero number switches a boolean on and reads back as 1, not as the 5 passed in.
  EXPECT_TRUE(setSettingValue(s, "AutoDelete", 5));
  EXPECT_TRUE(s.AutoDelete);
  EXPECT_EQ(settingValue(s, "AutoDelete"), 1);
  EXPECT_TRUE(setSettingValue(s, "PropTop", -7));
  EXPECT_EQ(s.PropTop, -7);
  EXPECT_FALSE(setSettingValue(s, "Nonsense", 1));
  EXPECT_FALSE(settingValue(s, "autorun")) << "names are exact";
}

}  // namespace

namespace {

// Jobs is kept as stored; missing, not an integer or negative it takes its
// default alone, the other values staying as read.
TEST(Settings, JobsTakesItsDefaultAlone) {
  struct Case {
    // An empty optional stands for a value deleted from the store.
    std::optional<std::variant<int64_t, std::string>> stored;
    int32_t expected;
  };
  // The last row, 2^40, is an integer but fits no 32-bit field and counts as missing.
  const Case cases[] = {{int64_t{6}, 6}, {int64_t{0}, 0}, {int64_t{-3}, 0}, {std::string("many"), 0},
                        {std::nullopt, 0}, {int64_t{1} << 40, 0}};
  for (const Case& c : cases) {
    MemoryBackend b;
    TSettings s;
    // These two differ from their defaults, so a bad Jobs that reset other fields would be
    // noticed.
    s.AutoReplace = true;
    s.MainLeft = 17;
    SaveSettings(b, s);
    if (c.stored)
      b.values["Jobs"] = *c.stored;
    else
      b.values.erase("Jobs");
    TSettings back;
    ASSERT_TRUE(ReadSettings(b, back));
    EXPECT_EQ(back.Jobs, c.expected);
    EXPECT_TRUE(back.AutoReplace);
    EXPECT_EQ(back.MainLeft, 17);
  }
  TSettings s;
  EXPECT_TRUE(setSettingValue(s, "Jobs", 4));
  EXPECT_EQ(settingValue(s, "Jobs"), 4);
  // A refused value leaves the field as it was, here at 4; on reading, a negative one turns into
  // the default instead.
  EXPECT_FALSE(setSettingValue(s, "Jobs", -1));
  EXPECT_EQ(s.Jobs, 4);
}

}  // namespace
