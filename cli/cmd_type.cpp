// zapaslon-cli type FILE [--cmnt-buf N]: runs archive type detection on FILE
// through a component's properties (ZipCmntBufSize, then ArchiveFile) and
// prints what it found, one "name: value" line each. Exit status 1 when the
// file could not be examined (atFileError).
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "engine/component.h"
#include "engine/context.h"
#include "engine/types.h"

namespace zapaslon::cli {

namespace {

int runType(const std::vector<std::string>& args) {
  std::string path;
  int64_t commentBuffer = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--cmnt-buf") {
      if (i + 1 >= args.size()) return usageError("type", "--cmnt-buf needs a number");
      const std::string& text = args[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), commentBuffer);
      if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return usageError("type", "--cmnt-buf needs a number");
    } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
      path = args[i];
    } else {
      return usageError("type", "unexpected argument '" + args[i] + "'");
    }
  }
  if (path.empty()) return usageError("type", "FILE is missing");

  engine::TZipCommon component(engine::EngineContext::global());
  component.SetZipCmntBufSize(commentBuffer);
  component.SetArchiveFile(path);
  std::cout << "ArcType: " << engine::ArcTypeName(component.ArcType()) << "\n"
            << "ArchiveStart: " << component.ArchiveStart() << "\n"
            << "ArchiveSize: " << component.ArchiveSize() << "\n"
            << "SfxOffset: " << component.Context().SfxOffset << "\n";
  return component.ArcType() == engine::atFileError ? 1 : 0;
}

const Registrar kType({"type", "FILE [--cmnt-buf N]",
                       "detect the archive type of FILE and where its data starts", runType});

}  // namespace

}  // namespace zapaslon::cli
