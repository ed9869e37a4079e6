// Restoring a whole folder to another place; see tree_restore.h.
#include "core/tree_restore.h"

#include "core/catalogue.h"
#include "core/path_rules.h"
#include "core/report_texts.h"
#include "core/store_texts.h"
#include "core/textfile.h"
#include "core/worker_pool.h"
#include "engine/messages.h"
#include "platform/fs.h"

namespace zapaslon::core {

namespace {

bool below(std::string_view path, std::string_view dir, char sep) {
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == sep;
}

bool atOrBelow(std::string_view path, std::string_view dir, char sep) { return path == dir || below(path, dir, sep); }

std::string joined(std::string_view dir, std::string_view name, char sep) {
  std::string out(dir);
  if (out.empty() || out.back() != sep) out.push_back(sep);
  out.append(name);
  return out;
}

// The folders below dir (not through links), parents first, as paths
// relative to dir.
void collectFolders(const std::string& dir, const std::string& relative, char sep, std::vector<std::string>& out) {
  auto entries = platform::fs().list(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!(e.attr & platform::kDirectory) || e.isSymlink) continue;
    std::string rel = relative.empty() ? e.name : joined(relative, e.name, sep);
    out.push_back(rel);
    collectFolders(joined(dir, e.name, sep), rel, sep, out);
  }
}

// True when relative is a path of plain names: no empty, "." or ".."
// component, not absolute.
bool plainRelative(std::string_view relative, char sep) {
  if (relative.empty()) return false;
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find(sep, start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A name beside target that nothing occupies, for the file under way.
std::string temporaryBeside(const std::string& target, PathStyle style) {
  std::string dir(directoryOf(target, style));
  if (dir.empty()) dir = ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = joined(dir, platform::temporaryName(platform::kRestoreTemporaryPrefix), separatorOf(style));
    if (!platform::fs().stat(name)) return name;
  }
  return {};
}

}  // namespace

std::optional<std::string> RegisteredRootOf(const BackupState& state, const std::string& path,
                                            std::string* sourceOut) {
  const StoreLayout& layout = state.Layout();
  const char sep = layout.separator();
  const std::string storeRoot = layout.storeRoot();
  if (below(path, storeRoot, sep)) {
    std::string_view rest = std::string_view(path).substr(storeRoot.size() + 1);
    const std::string folderName(rest.substr(0, rest.find(sep)));
    const std::string* bestRoot = nullptr;
    std::string bestSource;
    size_t bestLength = 0;
    for (const auto& r : state.BackUpDirs) {
      if (state.StoreFolderName(r) != folderName) continue;
      const std::string mirror = layout.mirrorDir(folderName, r);
      if (atOrBelow(path, mirror, sep)) {
        if (!bestRoot || mirror.size() > bestLength) {
          bestRoot = &r;
          bestSource = r + path.substr(mirror.size());
          bestLength = mirror.size();
        }
      } else if (below(mirror, path, sep) && !bestRoot) {
        bestRoot = &r;  // a store folder above the mirror of r: the whole of r
        bestSource = r;
      }
    }
    if (!bestRoot) return std::nullopt;
    if (sourceOut) *sourceOut = bestSource;
    return *bestRoot;
  }
  const std::string* best = nullptr;
  for (const auto& r : state.BackUpDirs)
    if (atOrBelow(path, r, sep) && (!best || r.size() > best->size())) best = &r;
  if (!best) return std::nullopt;
  if (sourceOut) *sourceOut = path;
  return *best;
}

std::optional<TreeSelection> SelectTree(BackupState& state, const std::string& path, const std::string& target,
                                        SelectProblem& problem) {
  problem = SelectProblem::None;
  const StoreLayout& layout = state.Layout();
  const char sep = layout.separator();
  TreeSelection out;
  auto root = RegisteredRootOf(state, path, &out.source);
  if (!root) {
    problem = SelectProblem::NotRegistered;
    return std::nullopt;
  }
  out.root = *root;
  out.target = target;
  const std::string folderName = state.StoreFolderName(out.root);
  const std::string catalogue = layout.catalogue(folderName, out.root);
  if (platform::fs().stat(catalogue) && !platform::readFile(catalogue)) {
    problem = SelectProblem::CatalogueUnreadable;
    return std::nullopt;
  }
  for (const auto& line : readTextFile(catalogue)) {
    auto e = splitCatalogueLine(line);
    if (!e) continue;
    std::string_view name = e->name;
    std::string relative;
    if (name == out.source)
      relative = std::string(nameOf(name, layout.style()));  // a file asked for by its own path
    else if (below(name, out.source, sep))
      relative = std::string(name.substr(out.source.size() + 1));
    else
      continue;
    if (!plainRelative(relative, sep)) {
      out.refused.emplace_back(name);
      continue;
    }
    TreeFile file;
    file.source = std::string(name);
    file.storeFile = layout.storePath(folderName, name) + kStoreFileExtension;
    file.target = joined(target, relative, sep);
    out.files.push_back(std::move(file));
  }
  // The folders of the mirror tree, empty ones included.
  const std::string mirror = layout.mirrorDir(folderName, out.source);
  const bool mirrored = platform::directoryExists(mirror);
  out.folders.push_back(target);
  if (mirrored) {
    std::vector<std::string> relative;
    collectFolders(mirror, {}, sep, relative);
    for (const auto& r : relative) out.folders.push_back(joined(target, r, sep));
  }
  if (out.files.empty() && out.refused.empty() && !mirrored) {
    problem = SelectProblem::NothingStored;
    return std::nullopt;
  }
  return out;
}

TreeFileResult RestoreOneFile(StoreEngine& engine, const std::string& storeFile, const std::string& target,
                              const std::string& preferredName, bool overwrite, PathStyle style) {
  TreeFileResult result;
  result.outcome = TreeFileOutcome::Failed;
  auto& fsys = platform::fs();
  auto fail = [&](RestoreProblem problem) {
    result.outcome = TreeFileOutcome::Failed;
    result.problem = problem;
    return result;
  };
  auto stored = fsys.stat(storeFile);
  if (!stored || !platform::isRegularFile(*stored)) return fail(RestoreProblem::StoreFileMissing);
  if (auto existing = fsys.stat(target)) {
    if ((existing->attr & platform::kDirectory) && !existing->isSymlink) return fail(RestoreProblem::TargetIsFolder);
    if (!overwrite) {
      result.outcome = TreeFileOutcome::Skipped;
      result.problem = RestoreProblem::TargetExists;
      return result;
    }
  }
  const std::string folder(directoryOf(target, style));
  if (!folder.empty() && !platform::directoryExists(folder) && !platform::createDirectories(folder))
    return fail(RestoreProblem::CannotCreateFolder);
  const std::string temporary = temporaryBeside(target, style);
  if (temporary.empty()) return fail(RestoreProblem::NotRestored);

  int32_t engineError = 0;
  auto savedOnError = engine.UnZIP1.OnError;
  engine.UnZIP1.OnError = [&engineError](engine::TZipCommon&, const std::string&, const std::string&, int32_t code) {
    if (engineError == 0) engineError = code;
  };
  const bool restored = engine.RestoreTo(storeFile, temporary, preferredName);
  engine.UnZIP1.OnError = savedOnError;
  result.engineError = engineError;
  if (!restored) {
    fsys.remove(temporary);
    return fail(RestoreProblem::NotRestored);
  }
  // Looked at again: a file may have come since.
  if (!overwrite && fsys.stat(target)) {
    fsys.remove(temporary);
    result.outcome = TreeFileOutcome::Skipped;
    result.problem = RestoreProblem::TargetExists;
    return result;
  }
  if (!fsys.rename(temporary, target)) {
    fsys.remove(temporary);
    return fail(RestoreProblem::NotRestored);
  }
  if (auto done = fsys.stat(target)) result.bytes = done->size;
  result.outcome = TreeFileOutcome::Restored;
  result.problem = RestoreProblem::None;
  return result;
}

TreeRestoreResult RestoreTree(BackupState& state, StoreEngine& engine, const TreeSelection& selection,
                              bool overwrite, const std::function<void(const TreeProgress&)>& progress) {
  TreeRestoreResult out;
  out.files.resize(selection.files.size());
  for (const auto& folder : selection.folders)
    if (!platform::directoryExists(folder) && !platform::createDirectories(folder)) ++out.folderFailures;

  TreeProgress p;
  p.filesTotal = static_cast<int64_t>(selection.files.size());
  std::vector<int64_t> sizes(selection.files.size());
  for (size_t i = 0; i < selection.files.size(); ++i)
    if (auto s = platform::fs().stat(selection.files[i].storeFile)) p.bytesTotal += sizes[i] = s->size;

  // The files side by side (the Jobs setting), each with its worker's own
  // engine; the counts and the progress are made up at the commits, on
  // this thread, in selection order.
  state.StopRequested = false;
  {
    StorePool pool(state, engine, WorkerCount(state.Settings.Jobs));
    const PathStyle style = state.Layout().style();
    for (size_t i = 0; i < selection.files.size(); ++i) {
      state.Pump();
      if (state.StopRequested) {
        out.stopped = true;
        for (size_t k = i; k < selection.files.size(); ++k) out.files[k].problem = RestoreProblem::Stopped;
        break;
      }
      const TreeFile& file = selection.files[i];
      TreeFileResult* slot = &out.files[i];
      pool.Submit(
          [slot, &file, overwrite, style](StoreEngine& worker) {
            *slot = RestoreOneFile(worker, file.storeFile, file.target, std::string(nameOf(file.source, style)),
                                   overwrite, style);
          },
          [&out, &p, &progress, &sizes, &file, &state, slot, i] {
            switch (slot->outcome) {
              case TreeFileOutcome::Restored: ++out.restored; break;
              case TreeFileOutcome::Skipped: ++out.skipped; break;
              default: ++out.failed; break;
            }
            // The journal keeps every file of the run (restored, or why not).
            if (slot->outcome == TreeFileOutcome::Restored)
              state.journal().record("restore", file.target, texts::kOutcomeRestored);
            else
              state.journal().record("restore", file.target, texts::kOutcomeFailed, RestoreProblemText(*slot));
            ++p.filesDone;
            p.bytesDone += sizes[i];
            if (progress) {
              p.current = file.target;
              progress(p);
            }
          },
          file.target);
    }
    pool.Drain();
  }
  state.journal().record("restore", selection.source,
                         std::string(texts::kOutcomeRestored) + ": " + std::to_string(out.restored) +
                             texts::kOutcomeFailures + std::to_string(out.failed + out.skipped));
  state.journal().flush();
  if (progress) {
    p.current = {};
    progress(p);
  }
  return out;
}

std::string RestoreProblemText(const TreeFileResult& result) {
  switch (result.problem) {
    case RestoreProblem::None: return {};
    case RestoreProblem::TargetExists: return texts::kReasonExists;
    case RestoreProblem::TargetIsFolder: return texts::kReasonFolderInTheWay;
    case RestoreProblem::StoreFileMissing: return texts::kReasonStoreFileMissing;
    case RestoreProblem::CannotCreateFolder: return texts::kReasonCannotCreateFolder;
    case RestoreProblem::NotRestored: {
      std::string text = texts::kReasonNotRestored;
      if (result.engineError != 0) {
        std::string_view message = engine::MessageText(result.engineError);
        text += " (" + std::to_string(result.engineError) + (message.empty() ? "" : ": ") + std::string(message) + ")";
      }
      return text;
    }
    case RestoreProblem::Stopped: return texts::kStopped;
  }
  return {};
}

TreeRestoreResult RestoreDirectoryCommand(BackupState& state, StoreEngine& engine, const std::string& dir,
                                          const std::string& target) {
  TreeRestoreResult result;
  // A restore writes the store's scratch folder and the lock's record of
  // the folders it writes into: one process at a time.
  BackupState::LockScope locked(state);
  if (!locked.ok()) return result;
  const StoreLayout& layout = state.Layout();
  const std::string storeRoot = layout.storeRoot();
  if (atOrBelow(target, storeRoot, layout.separator())) {
    state.observer().messageBox(texts::kRestoreIntoStoreRefused, MessageButtons::Ok);
    return result;
  }
  SelectProblem problem;
  auto selection = SelectTree(state, dir, target, problem);
  if (!selection) {
    if (problem == SelectProblem::CatalogueUnreadable)
      state.Status(std::string(texts::kCatalogueUnreadable) + state.CataloguePath(dir));
    else
      state.Status(std::string(texts::kNothingStoredFor) + '"' + dir + '"');
    return result;
  }
  state.Status(std::string(texts::kRestoringTreeBefore) + dir + texts::kRestoringTreeInto + target + texts::kEllipsis);
  state.observer().progressMaximum(static_cast<int64_t>(selection->files.size()));
  state.observer().progressPosition(0);
  state.Pump();
  result = RestoreTree(state, engine, *selection, false, [&state](const TreeProgress& p) {
    state.observer().progressPosition(p.filesDone);
  });

  std::vector<FailedFile> failed;
  for (size_t i = 0; i < selection->files.size(); ++i) {
    const TreeFileResult& r = result.files[i];
    if (r.outcome == TreeFileOutcome::Skipped || r.outcome == TreeFileOutcome::Failed)
      failed.push_back({selection->files[i].target, RestoreProblemText(r)});
  }
  for (const auto& name : selection->refused) failed.push_back({name, texts::kReasonOutsideFolder});
  const int64_t notRestored = result.failed + static_cast<int64_t>(selection->refused.size()) + result.folderFailures;
  std::string summary = std::string(result.stopped ? texts::kStopped : texts::kDone) + " (" + texts::kRestoredCount +
                        std::to_string(result.restored);
  if (result.skipped > 0) summary += std::string(", ") + texts::kSkippedCount + std::to_string(result.skipped);
  if (notRestored > 0) summary += std::string(", ") + texts::kFailedCount + std::to_string(notRestored);
  summary += ")";
  state.Status(summary);
  if (!failed.empty()) state.observer().failures(failed);
  state.observer().progressPosition(0);
  return result;
}

}  // namespace zapaslon::core
