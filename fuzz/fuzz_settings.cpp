// The settings values as the program reads them: any bytes as the settings
// file of the Qt backend (below a private XDG_CONFIG_HOME in the temporary
// folder), read into the settings record. Checked:
// - settings that cannot be read leave every field at its default;
// - Jobs is never negative;
// - what was read, saved and read again is the same record.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/backend/qt_settings.h"
#include "core/settings.h"

namespace {

namespace stdfs = std::filesystem;

// Made, and named as the configuration folder, before the first QSettings
// exists (Qt reads the variable once); removed at exit.
const std::string& configHome() {
  static const std::string* dir = [] {
    auto* d = new std::string((stdfs::temp_directory_path() / ("fuzz_settings-" + std::to_string(getpid()))).string());
    stdfs::create_directories(*d + "/Vesk");
    ::setenv("XDG_CONFIG_HOME", d->c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(configHome(), ec);
    });
    return d;
  }();
  return *dir;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_settings: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zapaslon;
  const std::string file = configHome() + "/Vesk/Zapaslon.conf";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  core::TSettings read;
  bool existed = false;
  {
    app::QtSettingsBackend backend("/usr/bin/zapaslon");
    existed = core::ReadSettings(backend, read);
  }
  if (!existed && !(read == core::TSettings{})) fail("settings that could not be read are not the defaults");
  if (read.Jobs < 0) fail("Jobs is negative");

  {
    app::QtSettingsBackend backend("/usr/bin/zapaslon");
    core::SaveSettings(backend, read);
  }
  core::TSettings again;
  {
    app::QtSettingsBackend backend("/usr/bin/zapaslon");
    if (!core::ReadSettings(backend, again)) fail("saved settings cannot be read");
  }
  if (!(again == read)) fail("saved settings read back differently");
  return 0;
}
