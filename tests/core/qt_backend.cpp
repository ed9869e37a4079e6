// The QSettings backend and the XDG autostart entry, in a private
// XDG_CONFIG_HOME so that the user's own configuration is never touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/backend/qt_settings.h"
#include "core/settings.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

using namespace zapaslon;

namespace {

namespace fsys = std::filesystem;

// Set before any QSettings exists: Qt reads the variable once. The folder
// goes when the program ends.
const testsupport::TempDir kConfigDir("zapaslon-qtbackend");
const std::string kConfig = [] {
  ::setenv("XDG_CONFIG_HOME", kConfigDir.str().c_str(), 1);
  return kConfigDir.str();
}();

using testsupport::readBytes;
using testsupport::writeBytes;

TEST(QtSettingsBackend, ExecValueQuotesAndEscapes) {
  using B = app::QtSettingsBackend;
  EXPECT_EQ(B::execValue("/usr/bin/zapaslon"), "\"/usr/bin/zapaslon\"");
  // Inside the quotes: \" \` \$ \\ ; then the string escape doubles each
  // backslash, and % becomes %%.
  EXPECT_EQ(B::execValue("/opt/my apps/\"z\"$HOME`x`\\100%"),
            "\"/opt/my apps/\\\\\"z\\\\\"\\\\$HOME\\\\`x\\\\`\\\\\\\\100%%\"");
  EXPECT_FALSE(B::execValue("relative/zapaslon"));
  EXPECT_FALSE(B::execValue("/opt/two\nlines"));
}

TEST(QtSettingsBackend, FirstStartWritesValuesAndAutostartEntry) {
  const std::string conf = kConfig + "/Vesk/Zapaslon.conf";
  const std::string desktop = kConfig + "/autostart/Zapaslon.desktop";
  fsys::remove(conf);
  fsys::remove(desktop);
  {
    app::QtSettingsBackend backend("/opt/zapaslon/bin/zapaslon");
    EXPECT_EQ(app::QtSettingsBackend::autostartFile(), desktop);
    core::TSettings s;
    s.AutoSave = true;
    core::LoadSettings(backend, s);
    EXPECT_EQ(s, core::TSettings{});
  }
  const std::string text = readBytes(conf);
  for (const char* item : {"AutoRun=1", "CheckOnClose=1", "AutoSave=0", "MainLeft=228", "PropHeight=339"})
    EXPECT_NE(text.find(item), std::string::npos) << item << " in\n" << text;
  const std::string entry = readBytes(desktop);
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/zapaslon/bin/zapaslon\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);

  // Hand edits: a coordinate deleted, a switch of the wrong type.
  std::string edited = std::regex_replace(text, std::regex("MainWidth=345\n"), "");
  edited = std::regex_replace(edited, std::regex("AutoReplace=0"), "AutoReplace=7");
  edited = std::regex_replace(edited, std::regex("CheckOnClose=1"), "CheckOnClose=maybe");
  edited = std::regex_replace(edited, std::regex("MainLeft=228"), "MainLeft=999");
  edited = std::regex_replace(edited, std::regex("AutoRun=1"), "AutoRun=0");
  writeBytes(conf, edited);
  {
    app::QtSettingsBackend backend("/opt/zapaslon/bin/zapaslon");
    core::TSettings s;
    core::LoadSettings(backend, s);
    EXPECT_TRUE(s.AutoReplace);
    EXPECT_TRUE(s.CheckOnClose) << "wrong type: its default";
    EXPECT_FALSE(s.AutoRun);
    EXPECT_EQ(s.MainLeft, 228) << "a missing coordinate resets all eight";
    core::RemoveAutoRun(backend);
  }
  EXPECT_FALSE(fsys::exists(desktop));
}

}  // namespace
