// zapaslon-cli verify: decodes every store file the catalogues name and
// reports damaged copies, catalogue lines without a store file and files no
// catalogue names (core/verify.h). One line per fault on stdout, then the
// summary; exit status 1 on any fault, 0 for a whole store.
#include <iostream>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/session.h"
#include "core/verify.h"

namespace zapaslon::cli {

namespace {

// Arguments are checked in full before the store is opened, so a usage error never starts a run.
// Results then go to stdout either as one JSON document or as plain lines, and both forms return
// the same status.
int runVerify(const std::vector<std::string>& args) {
  auto a = parseArguments("verify", args);
  if (!a) return kExitUsage;
  if (!a->positional.empty()) return usageError("verify", "no arguments expected");
  // Zero stands for "no count given" and leaves the number of threads to VerifyStore, so "--jobs
  // 0" acts the same as leaving the option out.
  unsigned threads = 0;
  if (auto jobs = a->value("--jobs")) {
    // Only one to three decimal digits pass, so stoul below can neither throw nor overflow: "16"
    // gives 16 and "999" is the ceiling, while "-1", "4x", "1000" and an empty value are usage
    // errors.
    if (jobs->empty() || jobs->size() > 3 || jobs->find_first_not_of("0123456789") != std::string::npos)
      return usageError("verify", "--jobs takes a number of threads: " + *jobs);
    threads = static_cast<unsigned>(std::stoul(*jobs));
  }
  Session s;
  // A store that cannot be opened shares exit status 2 with usage errors, which keeps status 1 for
  // faults and stopped runs.
  if (!s.open("verify")) return kExitUsage;
  core::VerifyReport report = core::VerifyStore(s.state, threads);
  // Progress output is cleared before the first result is printed, so the two do not mix on a
  // terminal.
  s.observer.progress().clear();
  const int status = report.clean() ? kExitOk : kExitFailed;
  if (a->has("--json")) {
    // Indexed directly by f.kind, so the order must match the numbering of the fault kinds in
    // core/verify.h. A kind added there needs a name here too, or the lookup reads past the end of
    // the array.
    static constexpr const char* kKinds[] = {"damaged", "missing", "extra", "unreadable"};
    Json json(std::cout);
    json.beginObject().field("command", "verify").field("checked", report.checked);
    json.key("faults").beginArray();
    for (const auto& f : report.faults) {
      json.beginObject().field("kind", kKinds[f.kind]).field("store_file", f.path).field("detail", f.detail);
      json.field("line", core::VerifyFaultLine(f)).endObject();
    }
    json.endArray().field("stopped", report.stopped).field("summary", core::VerifySummary(report));
    json.field("exit_status", status).endObject().finish();
    return status;
  }
  for (const auto& line : core::VerifyLines(report)) std::cout << line << "\n";
  return status;
}

Registrar verify({"verify", "[--jobs N] [--json]",
                  "decodes every store file and reports damaged, missing and extra files", runVerify,
                  {{"--jobs", "N", "decoding threads (default: one per core)"},
                   {"--json", "", "print one JSON document: {\"checked\", \"faults\": [{\"kind\", \"store_file\", "
                                  "\"detail\", \"line\"}], \"stopped\", \"summary\", \"exit_status\"}"}},
                  "Every store file a catalogue names is decoded (CRC-32 of every entry; a plain copy is\n"
                  "at most 150 bytes and, for an unchanged source, of its size). Prints one line per\n"
                  "fault (\"повреждён: \", \"нет в архиве: \", \"лишний файл: \"), then the summary, and\n"
                  "records them in the journal.\n",
                  "  0  the store is whole\n"
                  "  1  a fault was found, or the run was stopped\n"
                  "  2  usage error, or the store cannot be used\n"});

}  // namespace

}  // namespace zapaslon::cli
