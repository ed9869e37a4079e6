// Storing and restoring from the command line: adding a directory, an
// action run over a fresh check (or its dry run), and the restore of one
// store file. stdout holds the change list that the closing check leaves
// (or the JSON summary); the outcome and the errors go to stderr, the
// progress line to a terminal only (session.h).
//
// Ctrl-C (SIGINT) presses Stop: an add then ends as the Stop button ends
// it, registering and cataloguing nothing.
#include <iomanip>
#include <iostream>
#include <optional>
#include <map>
#include <set>
#include <sstream>

#include "cli/command.h"
#include "cli/lock_option.h"
#include "cli/jobs_option.h"
#include "cli/console.h"
#include "cli/session.h"
#include "core/actions.h"
#include "core/adding.h"
#include "core/path_rules.h"
#include "core/selective_restore.h"
#include "core/store_texts.h"
#include "core/tree_restore.h"
#include "engine/errors.h"
#include "platform/fs.h"

namespace zapaslon::cli {

namespace {

// Runs the commands add, apply and restore over one store. Each run function parses its arguments,
// opens a Session, sets jobs and lock timeout and only then takes the store's lock, which it holds
// until it returns. For add and apply the core does the work, then the closing check shows which
// changes are left; restore chooses between one store file and a tree and runs no check. The
// Session's observer gathers outcome texts and failed files on the way, and the JSON summaries are
// built from these and the core's results.
const Option kJson{"--json", "", "print one JSON summary instead of the change list"};

// Files and bytes below dir, for the progress line's totals: the walk's
// rules in short (no links into directories, no FIFOs or devices, not the
// store).
void countTree(const std::string& dir, const std::string& storeRoot, int64_t& files, int64_t& bytes) {
  // A folder that cannot be listed adds nothing, so the totals can fall short; they feed the
  // progress line and decide nothing else.
  auto entries = platform::fs().list(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.attr & platform::kSpecial) continue;
    // The root needs its own case, or names below it would start with two slashes and a store at
    // /store would not compare equal to storeRoot.
    const std::string path = dir == "/" ? "/" + e.name : dir + "/" + e.name;
    if (e.attr & platform::kDirectory) {
      // A link to a directory ends here uncounted: it is neither entered, which could lead round
      // in a loop, nor added as a file.
      if (!e.isSymlink && path != storeRoot) countTree(path, storeRoot, files, bytes);
    } else {
      ++files;
      bytes += e.size;
    }
  }
}

// The closing change list, as lines or inside the JSON summary.
void printClosing(const Session& s, Json* json) {
  if (json) {
    json->key("changes").beginObject();
    // The run may have rewritten catalogues since they were last read, so what the Session keeps
    // of them is dropped before the records are written out.
    s.forgetCatalogues();
    s.changeListJson(*json);
    json->endObject();
  } else {
    s.printChangeList();
  }
}

// "failed_files": [{"path", "reason"}], as the core reported them.
void failedFilesJson(Json& json, const std::vector<core::FailedFile>& failed) {
  json.key("failed_files").beginArray();
  for (const auto& f : failed) json.beginObject().field("path", f.path).field("reason", f.reason).endObject();
  json.endArray();
}

int runAdd(const std::vector<std::string>& args) {
  auto a = parseArguments("add", args);
  if (!a) return kExitUsage;
  if (a->positional.size() != 1 || a->positional[0].empty()) return usageError("add", "one directory expected");
  const std::string dir = absolutePath(a->positional[0]);
  if (!platform::directoryExists(dir)) {
    std::cerr << "zapaslon-cli add: not a directory: " << dir << "\n";
    return kExitUsage;
  }
  Session s;
  if (!s.open("add")) return kExitUsage;
  if (!takeJobsOption(*a, "add", s.state.Settings)) return kExitUsage;
  std::string lockReason;
  if (!takeLockTimeout(*a, s.state, lockReason)) return usageError("add", lockReason);
  // The whole command in one turn of the store's lock: no other process
  // changes the store between its check and its run.
  core::BackupState::LockScope locked(s.state);
  if (!locked.ok()) return kExitUsage;
  int64_t files = 0, bytes = 0;
  // Counting walks the whole tree an extra time, so it is done only when a progress line will show
  // the totals; otherwise begin gets -1 for both.
  if (s.observer.progress().enabled()) countTree(dir, s.state.Layout().storeRoot(), files, bytes);
  s.observer.begin(s.observer.progress().enabled() ? files : -1, s.observer.progress().enabled() ? bytes : -1);
  core::AddResult result = core::AddDirectoryCommand(s.state, s.engine, dir);
  // Copied before the closing check, which reports through the same observer, so that status_text
  // describes the add itself.
  const std::string outcome = s.observer.outcome();
  if (result.outcome == core::AddOutcome::Done) {
    s.observer.setClosingCheck(true);
    s.state.CheckChanges();
    if (s.state.CheckStopped) s.observer.printOutcome();
  }
  s.observer.progress().clear();
  // A refusal gives kExitUsage, an add that is Done without a failed file kExitOk, and the rest
  // kExitFailed: Done with failed = 3 ends as kExitFailed, and so does a stopped add. The outcome
  // names in the JSON below follow the same cases, so the two have to change together.
  const int status = result.outcome == core::AddOutcome::Refused ? kExitUsage
                     : result.outcome == core::AddOutcome::Done && result.failed == 0 ? kExitOk
                                                                                        : kExitFailed;
  if (a->has("--json")) {
    Json json(std::cout);
    json.beginObject().field("command", "add").field("directory", dir);
    json.field("outcome", result.outcome == core::AddOutcome::Refused ? "refused"
                          : result.outcome == core::AddOutcome::Stopped ? "stopped"
                          : result.failed == 0                          ? "done"
                                                                        : "failed");
    json.field("failed", result.failed).field("status_text", outcome).field("exit_status", status);
    failedFilesJson(json, s.observer.failedFiles());
    // The key "changes" is left out for a refused or stopped add, because no closing check has
    // filled the list then.
    if (result.outcome == core::AddOutcome::Done) printClosing(s, &json);
    json.endObject().finish();
  } else if (result.outcome == core::AddOutcome::Done) {
    printClosing(s, nullptr);
  }
  return status;
}

// One --set argument after parsing. Whether its record numbers exist is not known yet; runApply
// tests them once its check has built the list.
struct ActionChange {
  core::TChangeAction action;
  std::vector<size_t> records;  // numbered from 1 in check order
};

// "ACTION:N,M,..." -> the action and the record numbers.
std::optional<ActionChange> parseSet(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto action = actionNamed(text.substr(0, colon));
  if (!action) return std::nullopt;
  ActionChange change{*action, {}};
  std::string rest = text.substr(colon + 1);
  size_t start = 0;
  // The comparison is <= so that an empty last number is still looked at and refused. For
  // "replace:3," rest is "3,": after the 3, start is 2, equal to the size, the next number is
  // empty and the whole argument is rejected. "replace:" fails the same way in the first round.
  while (start <= rest.size()) {
    size_t comma = rest.find(',', start);
    std::string number = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // stoul would accept signs and leading spaces and throws on overflow. Letting only digits
    // through, and at most nine of them, rules out both: the largest number is 999999999, which
    // fits in 32 bits.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9)
      return std::nullopt;
    change.records.push_back(std::stoul(number));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return change;
}

// Checks the store, lays the --set actions over the list in memory, works out which records are
// due and then either lists them (dry run) or has the core carry them out. With --json each
// record's outcome is worked out afterwards by comparing the list from before the run with the one
// the closing check leaves.
int runApply(const std::vector<std::string>& args) {
  auto a = parseArguments("apply", args);
  if (!a) return kExitUsage;
  if (!a->positional.empty()) return usageError("apply", "unexpected argument " + a->positional[0]);
  const bool automatic = a->has("--auto");
  const bool dryRun = a->has("--dry-run");
  std::vector<ActionChange> sets;
  // Parsed before the Session is opened, so a typing error is reported without waiting for a lock
  // or a check.
  for (const auto& text : a->values("--set")) {
    auto change = parseSet(text);
    if (!change)
      return usageError("apply", "not ACTION:N,M,... with ACTION one of nothing, replace, restore, add, separate: " +
                                     text);
    sets.push_back(*change);
  }
  Session s;
  if (!s.open("apply")) return kExitUsage;
  if (!takeJobsOption(*a, "apply", s.state.Settings)) return kExitUsage;
  std::string lockReason;
  if (!takeLockTimeout(*a, s.state, lockReason)) return usageError("apply", lockReason);
  // The whole command in one turn of the store's lock: no other process
  // changes the store between its check and its run.
  core::BackupState::LockScope locked(s.state);
  if (!locked.ok()) return kExitUsage;
  s.observer.begin(-1);
  s.observer.setClosingCheck(true);
  s.state.CheckChanges();
  s.observer.setClosingCheck(false);
  // A stopped check can leave a partial list, whose numbers need not match those the user saw, so
  // no action is applied to it.
  if (s.state.CheckStopped) {
    s.observer.progress().clear();
    return kExitFailed;
  }
  for (const auto& change : sets)
    for (size_t n : change.records) {
      // Record numbers start at 1, so number 3 is Changes[2]. Zero has to be refused as well,
      // because n is unsigned and n - 1 would wrap round. The error comes before any action has
      // run; when a record is named twice, the later action wins.
      if (n < 1 || n > s.state.Changes.size())
        return usageError("apply", "no record " + std::to_string(n) + " in the change list (" +
                                       std::to_string(s.state.Changes.size()) + " records)");
      s.state.Changes[n - 1].Action = change.action;
    }
  if (!sets.empty()) s.state.ShowChangeList();

  // What the run is to do, record by record.
  const std::vector<core::TFileChange> before = s.state.Changes;
  // Runs parallel to before, by index. Both are fixed ahead of the run because the closing check
  // fills state.Changes anew, and the report still has to speak of the records under their old
  // numbers.
  std::vector<bool> due(before.size());
  int64_t dueCount = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    // This forecast has to follow the same rule as the run itself: automatic is passed on here and
    // also selects the core call below. If they differed, the progress total and the reported
    // outcomes would be wrong.
    due[i] = before[i].Action != core::caNothing && core::ActionAllowed(s.state.Settings, before[i].Action, automatic);
    dueCount += due[i];
  }
  const bool json = a->has("--json");
  // Stays empty without --json, and the code below asks doc for the form of output. Once the
  // document is begun, each return has to close it with endObject and finish.
  std::optional<Json> doc;
  if (json) {
    doc.emplace(std::cout);
    doc->beginObject().field("command", "apply").field("automatic", automatic).field("dry_run", dryRun);
  }

  if (dryRun) {
    // Nothing is carried out: the due records are listed with their
    // numbers, the others are passed over.
    s.observer.progress().clear();
    if (doc) {
      doc->key("records").beginArray();
      for (size_t i = 0; i < before.size(); ++i)
        s.recordJson(*doc, i + 1, before[i], [&](Json& j) { j.field("outcome", due[i] ? "would run" : "passed over"); });
      doc->endArray().field("due", dueCount).field("exit_status", kExitOk).endObject().finish();
    } else if (!quiet()) {
      // Pads to the digits of the largest number: with 120 records the width is 3, and record 7 is
      // printed behind two spaces.
      const int width = static_cast<int>(std::to_string(before.size()).size());
      for (size_t i = 0; i < before.size(); ++i)
        if (due[i]) std::cout << std::setw(width) << (i + 1) << "  " << core::BackupState::ChangeLine(before[i]) << "\n";
      s.observer.report("dry run: " + std::to_string(dueCount) + " of " + std::to_string(before.size()) +
                        " records would be carried out; nothing was changed");
    }
    return kExitOk;
  }

  s.observer.begin(dueCount);
  s.observer.setClosingCheck(true);
  const int64_t failed =
      automatic ? core::ApplyActions(s.state, s.engine, true) : core::OkCommand(s.state, s.engine);
  s.observer.progress().clear();
  s.observer.printOutcome();
  // A stopped closing check counts as failure even when failed is 0, since the result could not be
  // confirmed.
  const int status = failed == 0 && !s.state.CheckStopped ? kExitOk : kExitFailed;
  if (!doc) {
    printClosing(s, nullptr);
    return status;
  }
  // A record whose action was carried out does not come back in the
  // closing check; one that failed comes back as the same kind of change.
  std::set<std::pair<std::string, core::TChangeKind>> listed;
  // Path and kind together form the key: a record that comes back as another kind of change is a
  // new finding and does not mark the old action as failed.
  for (const auto& c : s.state.Changes) listed.emplace(c.FileName, c.Kind);
  std::map<std::string, std::string> reasons;  // path -> the core's reason
  // emplace keeps the first reason reported for a path; further ones do not reach the record but
  // still appear in failed_files.
  for (const auto& f : s.observer.failedFiles()) reasons.emplace(f.path, f.reason);
  doc->key("records").beginArray();
  for (size_t i = 0; i < before.size(); ++i)
    s.recordJson(*doc, i + 1, before[i], [&](Json& j) {
      const bool again = listed.count({before[i].FileName, before[i].Kind}) > 0;
      const auto reason = reasons.find(before[i].FileName);
      // The order of the tests matters. A record that was not due is settled first. After a
      // stopped closing check a missing record proves nothing, so the outcome is unknown even
      // where the core gave a reason. Next comes the core's own reason, which says more than the
      // bare fact of being listed again; only a record that passes all of these is done.
      if (!due[i]) {
        j.field("outcome", "passed over");
        j.field("reason", before[i].Action == core::caNothing ? "the action is nothing" : "not allowed in automatic mode");
      } else if (s.state.CheckStopped) {
        j.field("outcome", "unknown").field("reason", "the closing check was stopped");
      } else if (reason != reasons.end()) {
        j.field("outcome", "failed").field("reason", reason->second);
      } else if (again) {
        j.field("outcome", "failed").field("reason", "listed again by the closing check");
      } else {
        j.field("outcome", "done");
      }
    });
  doc->endArray();
  doc->field("failed", failed).field("status_text", s.observer.outcome()).field("exit_status", status);
  failedFilesJson(*doc, s.observer.failedFiles());
  printClosing(s, &*doc);
  doc->endObject().finish();
  return status;
}

// These codes are the "reason" values of the JSON, so a changed one alters the output format; the
// wording for people is in problemText. The empty text for None does not get into the JSON,
// because fileJson writes null instead.
const char* problemCode(core::RestoreProblem p) {
  switch (p) {
    case core::RestoreProblem::None: return "";
    case core::RestoreProblem::TargetExists: return "exists";
    case core::RestoreProblem::TargetIsFolder: return "target_is_folder";
    case core::RestoreProblem::StoreFileMissing: return "store_file_missing";
    case core::RestoreProblem::CannotCreateFolder: return "cannot_create_folder";
    case core::RestoreProblem::NotRestored: return "not_restored";
    case core::RestoreProblem::Stopped: return "stopped";
  }
  return "";
}

std::string problemText(const core::TreeFileResult& r) {
  switch (r.problem) {
    case core::RestoreProblem::None: return {};
    case core::RestoreProblem::TargetExists: return "a file is already there (--overwrite replaces it)";
    case core::RestoreProblem::TargetIsFolder: return "a folder is in the way";
    case core::RestoreProblem::StoreFileMissing: return "the store file is missing or is not a file";
    case core::RestoreProblem::CannotCreateFolder: return "its folder cannot be created";
    case core::RestoreProblem::NotRestored:
      // An engine error of 0 means that the engine named no cause, so the text falls back to the
      // two general possibilities instead of quoting an error number.
      if (r.engineError != 0)
        return "cannot be restored: error " + std::to_string(r.engineError) + ": " + engine::ErrorText(r.engineError);
      return "cannot be restored: the store file cannot be read back, or the target folder cannot be written";
    case core::RestoreProblem::Stopped: return "stopped before it was reached";
  }
  return {};
}

const char* outcomeName(core::TreeFileOutcome o) {
  switch (o) {
    case core::TreeFileOutcome::Restored: return "restored";
    case core::TreeFileOutcome::Skipped: return "skipped";
    case core::TreeFileOutcome::Failed: return "failed";
    case core::TreeFileOutcome::NotReached: return "not reached";
  }
  return "failed";
}

// source is null for the single store file, whose original path is not looked up; "path" is then
// null but still present. "reason" and "message" are handled alike, so a reader finds these keys
// in each entry.
void fileJson(Json& json, const std::string* source, const std::string& storeFile, const std::string& target,
              const core::TreeFileResult& r) {
  json.beginObject();
  json.key("path");
  if (source)
    json.value(*source);
  else
    json.null();
  json.field("store_file", storeFile).field("target", target).field("outcome", outcomeName(r.outcome));
  json.key("reason");
  if (r.problem == core::RestoreProblem::None)
    json.null();
  else
    json.value(problemCode(r.problem));
  json.key("message");
  if (r.problem == core::RestoreProblem::None)
    json.null();
  else
    json.value(problemText(r));
  // Unlike the keys above, this one is left out when there is no engine error.
  if (r.engineError != 0) json.field("engine_error", r.engineError);
  json.field("bytes", r.bytes);
  json.endObject();
}

// Says what happened to one file that was not restored.
void reportFile(CliObserver& observer, const std::string& target, const core::TreeFileResult& r) {
  // Restored and NotReached files print nothing here. After a stop the tree restore prints a
  // single line for the stop instead of one for each file it did not reach.
  if (r.outcome == core::TreeFileOutcome::Skipped)
    observer.error("skipped " + target + ": " + problemText(r));
  else if (r.outcome == core::TreeFileOutcome::Failed)
    observer.error("failed " + target + ": " + problemText(r));
}

// restore ZBAK TARGET: one store file, no check.
int restoreStoreFile(Session& s, const std::string& storeFile, std::string target, bool overwrite, bool json) {
  const core::PathStyle style = s.state.Layout().style();
  const std::string proposed = core::ProposedRestoreName(storeFile, style);
  // An existing folder as target gets the proposed name appended: /tmp/out with notes.txt becomes
  // /tmp/out/notes.txt. Without a proposed name there is nothing to append, so the command ends
  // before the engine is called. Any other target is taken as the file's own name.
  if (platform::directoryExists(target)) {
    if (proposed.empty()) {
      s.observer.error("zapaslon-cli restore: no target name: the store file's name is too short; name the file");
      return kExitUsage;
    }
    target += "/" + proposed;
  }
  s.observer.begin(1);
  s.state.Status(std::string(core::texts::kRestoringFromStore) + storeFile + core::texts::kEllipsis);
  const core::TreeFileResult r = core::RestoreOneFile(s.engine, storeFile, target, proposed, overwrite, style);
  s.observer.progress().clear();
  reportFile(s.observer, target, r);
  const bool ok = r.outcome == core::TreeFileOutcome::Restored;
  // The status text counts a skipped file as one failure too, although the JSON below keeps
  // "skipped" and "failed" apart.
  s.state.Status(core::texts::DoneText(ok ? 0 : 1));
  const int status = ok ? kExitOk : kExitFailed;
  if (json) {
    Json doc(std::cout);
    doc.beginObject().field("command", "restore").field("form", "store file").field("store_file", storeFile);
    doc.field("target", target);
    doc.key("files").beginArray();
    fileJson(doc, nullptr, storeFile, target, r);
    doc.endArray();
    doc.field("restored", int64_t(ok)).field("skipped", int64_t(r.outcome == core::TreeFileOutcome::Skipped));
    doc.field("failed", int64_t(r.outcome == core::TreeFileOutcome::Failed)).field("exit_status", status);
    doc.endObject().finish();
  }
  return status;
}

// restore PATH TARGET: every stored file of a registered directory or a
// path below it.
int restoreTree(Session& s, const std::string& path, const std::string& target, bool overwrite, bool json) {
  core::SelectProblem problem;
  auto selection = core::SelectTree(s.state, path, target, problem);
  if (!selection) {
    // The result of RegisteredRootOf is dereferenced untested. That holds because runRestore comes
    // here only for a path that has a registered root; a new caller has to make sure of the same.
    std::string why = problem == core::SelectProblem::CatalogueUnreadable
                          ? "cannot read the catalogue " + s.state.CataloguePath(*core::RegisteredRootOf(s.state, path))
                          : "nothing is stored for " + path;
    s.observer.error("zapaslon-cli restore: " + why);
    return kExitUsage;
  }
  s.observer.begin(static_cast<int64_t>(selection->files.size()));
  auto result = core::RestoreTree(s.state, s.engine, *selection, overwrite, [&](const core::TreeProgress& p) {
    s.observer.progress().update(p.filesDone, p.filesTotal, p.bytesDone, p.bytesTotal, p.current);
  });
  s.observer.progress().clear();
  // result.files runs parallel to selection->files; here and in the JSON below the target and its
  // result are paired by index alone.
  for (size_t i = 0; i < selection->files.size(); ++i) reportFile(s.observer, selection->files[i].target, result.files[i]);
  for (const auto& name : selection->refused)
    s.observer.error("failed " + name + ": its catalogue line names no path below " + selection->source);
  if (result.folderFailures > 0)
    s.observer.error("zapaslon-cli restore: " + std::to_string(result.folderFailures) + " folders cannot be created");
  if (result.stopped) s.observer.error(core::texts::kStopped);
  const std::string summary = "restored " + std::to_string(result.restored) + ", skipped " +
                              std::to_string(result.skipped) + ", failed " + std::to_string(result.failed) + " of " +
                              std::to_string(selection->files.size()) + " files";
  // Skipped files count against a clean run as well: with 9 files restored and 1 already there,
  // the summary goes out as an error and the exit status is kExitFailed.
  const bool clean = result.skipped == 0 && result.failed == 0 && result.folderFailures == 0 && !result.stopped &&
                     selection->refused.empty();
  if (clean)
    s.observer.report(summary);
  else
    s.observer.error(summary);
  const int status = clean ? kExitOk : kExitFailed;
  if (json) {
    Json doc(std::cout);
    doc.beginObject().field("command", "restore").field("form", "tree").field("directory", selection->root);
    doc.field("source", selection->source).field("target", target).field("overwrite", overwrite);
    doc.key("files").beginArray();
    for (size_t i = 0; i < selection->files.size(); ++i) {
      const auto& f = selection->files[i];
      fileJson(doc, &f.source, f.storeFile, f.target, result.files[i]);
    }
    doc.endArray();
    doc.field("restored", result.restored).field("skipped", result.skipped).field("failed", result.failed);
    doc.stringArray("refused", selection->refused);
    doc.field("folder_failures", result.folderFailures).field("stopped", result.stopped);
    doc.field("exit_status", status).endObject().finish();
  }
  return status;
}

// Decides from the store's location, the file system and the registered directories which of the
// two forms of restore is meant. Both paths are made absolute first, because the tests below
// compare them as text.
int runRestore(const std::vector<std::string>& args) {
  auto a = parseArguments("restore", args);
  if (!a) return kExitUsage;
  if (a->positional.size() != 2 || a->positional[0].empty() || a->positional[1].empty())
    return usageError("restore", "PATH (or ZBAK) and TARGET expected");
  const bool overwrite = a->has("--overwrite");
  const bool json = a->has("--json");
  Session s;
  if (!s.open("restore")) return kExitUsage;
  if (!takeJobsOption(*a, "restore", s.state.Settings)) return kExitUsage;
  std::string lockReason;
  if (!takeLockTimeout(*a, s.state, lockReason)) return usageError("restore", lockReason);
  // The whole command in one turn of the store's lock: no other process
  // changes the store between its check and its run.
  core::BackupState::LockScope locked(s.state);
  if (!locked.ok()) return kExitUsage;
  const std::string path = absolutePath(a->positional[0]);
  const std::string target = absolutePath(a->positional[1]);
  const std::string storeRoot = s.state.Layout().storeRoot();
  // A matching prefix is not enough: with the store at /data/store, /data/store2/x matches it too,
  // and only the slash after the prefix tells them apart. The size test comes first so that the
  // index stays inside the string. The root itself is not counted as inStore here, while the
  // target test below refuses it as well.
  const bool inStore = path.size() > storeRoot.size() && path.compare(0, storeRoot.size(), storeRoot) == 0 &&
                       path[storeRoot.size()] == '/';
  if (target == storeRoot || (target.size() > storeRoot.size() && target.compare(0, storeRoot.size(), storeRoot) == 0 &&
                              target[storeRoot.size()] == '/')) {
    s.observer.error("zapaslon-cli restore: the target lies in the store: " + target);
    return kExitUsage;
  }
  // An empty result is not an error yet: a registered path that is gone from the disk can still be
  // restored, as restoreTree depends on the registration and not on found.
  auto found = platform::fs().stat(path);
  const bool isFile = found && !(found->attr & (platform::kDirectory | platform::kSpecial));
  const bool registered = core::RegisteredRootOf(s.state, path).has_value();
  // A file inside the store is taken as a store file even when a registered directory covers it. A
  // file outside the store but below a registered directory is a source path and goes to
  // restoreTree, which looks up its stored copy. Swapping the two tests would send such store
  // files to the tree restore.
  if (isFile && (inStore || !registered)) return restoreStoreFile(s, path, target, overwrite, json);
  if (registered) return restoreTree(s, path, target, overwrite, json);
  if (!found)
    s.observer.error("zapaslon-cli restore: no such file, and not below a registered directory: " + path);
  else
    s.observer.error("zapaslon-cli restore: neither a store file nor a registered directory or a folder below one: " +
                     path);
  return kExitUsage;
}

const char* kStoreExits =
    "  0  success\n"
    "  1  a file failed (the closing status counts them), or the run was stopped\n"
    "  2  usage error, a directory that cannot be added, or the store cannot be used (also: another\n"
    "     process held it for longer than --lock-timeout)\n";

Registrar add({"add", "[--jobs N] [--json] DIR", "stores every file of DIR and registers it, then prints the change list", runAdd,
               {kJobsOption, kJson, kLockTimeoutOption},
               "Adding a registered directory again stores every file anew and rewrites its catalogue.\n"
               "On a terminal a progress line shows the files done of the total, the bytes and the\n"
               "current name; otherwise only the outcome is printed. Ctrl-C stops the run: nothing is\n"
               "registered or catalogued then. With --json: {\"directory\", \"outcome\" (done, failed,\n"
               "stopped, refused), \"failed\", \"status_text\", \"exit_status\", \"failed_files\": [{\"path\",\n"
               "\"reason\"}], \"changes\" (as check --json)}.\n",
               kStoreExits});
// --set may be given several times; runApply collects them through values, whereas the switches
// are asked for with has.
Registrar apply({"apply", "[--jobs N] [--auto] [--set ACTION:N,M,...]... [--dry-run] [--json]",
                 "checks, carries out the actions, then prints the change list", runApply,
                 {{"--auto", "", "automatic mode: only the actions the settings allow"},
                  {"--set", "ACTION:N,M,...",
                   "gives records N, M, ... (the numbers check prints) the action ACTION: nothing, replace, "
                   "restore, add or separate"},
                  {"--dry-run", "", "prints the records that would be carried out and changes nothing"},
                  kJobsOption, kJson, kLockTimeoutOption},
                 "The records are numbered from 1 in the order check prints them (unavailable directories\n"
                 "have no number). With --json: {\"automatic\", \"dry_run\", \"records\": [each record as\n"
                 "check --json gives it, with \"outcome\" (done, failed, passed over, would run) and\n"
                 "\"reason\"], \"failed\", \"status_text\", \"exit_status\", \"failed_files\": [{\"path\", \"reason\"}],\n"
                 "\"changes\"}.\n",
                 "  0  success (also a dry run)\n"
                 "  1  an action failed (the closing status counts them), or the check was stopped\n"
                 "  2  usage error (a record number that the check did not give), or the store cannot be used\n"});
// The exit statuses listed here follow the clean flag of restoreTree and the ok flag of
// restoreStoreFile, in which a skipped file also gives 1.
Registrar restore({"restore", "[--jobs N] [--overwrite] [--json] PATH|ZBAK TARGET",
                   "restores the stored files of PATH into the folder TARGET, or one store file to TARGET",
                   runRestore,
                   {kJobsOption, {"--overwrite", "", "replaces files that are already at the target"}, kJson, kLockTimeoutOption},
                   "PATH is a registered directory, a folder or a file below one (a source path), or a\n"
                   "folder of the store: every file its catalogue names below PATH is restored into TARGET\n"
                   "(made when missing) with the layout below PATH, its stored date and its mode; the folders\n"
                   "of the mirror tree come along. ZBAK is one store file: its content goes to TARGET, or\n"
                   "into TARGET under the store file's name without \".zbak\" when TARGET is a folder. No\n"
                   "check runs and nothing in the store changes. An existing file is never replaced without\n"
                   "--overwrite; every file skipped or failed is named on stderr with the reason. With\n"
                   "--json: {\"form\" (tree, store file), \"files\": [{\"path\", \"store_file\", \"target\",\n"
                   "\"outcome\" (restored, skipped, failed, not reached), \"reason\", \"message\", \"bytes\"}],\n"
                   "\"restored\", \"skipped\", \"failed\", \"exit_status\"}.\n",
                   "  0  every file restored\n"
                   "  1  a file was skipped (already there) or failed, or the run was stopped\n"
                   "  2  usage error, PATH is neither a store file nor below a registered directory,\n"
                   "     nothing is stored for it, or the store cannot be used\n"});

}  // namespace

}  // namespace zapaslon::cli
