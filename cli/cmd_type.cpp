// zapaslon-cli type FILE [--cmnt-buf N]: runs archive type detection on FILE
// and prints what it found, one "name: value" line each. The comment buffer
// is clamped to 0..32767 as the component's ZipCmntBufSize is.
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "engine/context.h"
#include "engine/detect.h"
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
  if (commentBuffer < 0) commentBuffer = 0;
  if (commentBuffer > 32767) commentBuffer = 32767;

  engine::EngineContext& ctx = engine::EngineContext::global();
  const engine::DetectOutcome out =
      engine::DetectArchive(ctx, path, static_cast<int32_t>(commentBuffer));
  std::cout << "ArcType: " << engine::ArcTypeName(out.arcType) << "\n"
            << "ArchiveStart: " << (out.opened ? out.archiveStart : 0) << "\n"
            << "ArchiveSize: " << (out.sizeKnown ? out.archiveSize : 0) << "\n"
            << "SfxOffset: " << ctx.SfxOffset << "\n";
  return out.opened && !out.readFailed ? 0 : 1;
}

const Registrar kType({"type", "FILE [--cmnt-buf N]",
                       "detect the archive type of FILE and where its data starts", runType});

}  // namespace

}  // namespace zapaslon::cli
