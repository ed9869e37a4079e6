// Restoring a whole folder to another place; see tree_restore.h.
#include "core/tree_restore.h"

#include <atomic>
#include <set>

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

// The length test comes first and makes path[dir.size()] a valid index. The separator test keeps
// siblings apart: "/a/bc" begins with "/a/b", but its character at 4 is 'c', so it is not below
// it.
bool below(std::string_view path, std::string_view dir, char sep) {
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == sep;
}

bool atOrBelow(std::string_view path, std::string_view dir, char sep) { return path == dir || below(path, dir, sep); }

// A dir that already ends in the separator gets no second one: "/" and "a" give "/a".
std::string joined(std::string_view dir, std::string_view name, char sep) {
  std::string out(dir);
  if (out.empty() || out.back() != sep) out.push_back(sep);
  out.append(name);
  return out;
}

// The folders below dir (not through links), parents first, as paths
// relative to dir.
void collectFolders(const std::string& dir, const std::string& relative, char sep, std::vector<std::string>& out) {
  // A folder that cannot be listed adds nothing below itself, but its own path was already added
  // by the caller.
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
  // The bound is <= so that a trailing separator is seen as an empty last component: for "a/" the
  // second round starts at 2, finds "" and refuses the path.
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find(sep, start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// What is known of a file before anything is written for it: the result
// when it ends there (the store file is gone, a folder is in the way, a
// file is there and overwrite was not asked for, its folder cannot be
// made); nullopt when it is to be restored.
std::optional<TreeFileResult> beforeRestore(const std::string& storeFile, const std::string& target, bool overwrite,
                                            PathStyle style) {
  auto& fsys = platform::fs();
  TreeFileResult result;
  result.outcome = TreeFileOutcome::Failed;
  auto stored = fsys.stat(storeFile);
  if (!stored || !platform::isRegularFile(*stored)) {
    result.problem = RestoreProblem::StoreFileMissing;
    return result;
  }
  if (auto existing = fsys.stat(target)) {
    // A link in the target place is not taken for a folder, even when it leads to one; like a
    // file, it is left to the overwrite question.
    if ((existing->attr & platform::kDirectory) && !existing->isSymlink) {
      result.problem = RestoreProblem::TargetIsFolder;
      return result;
    }
    if (!overwrite) {
      result.outcome = TreeFileOutcome::Skipped;
      result.problem = RestoreProblem::TargetExists;
      return result;
    }
  }
  // The folder is made last, so a file that ends at one of the checks above creates none here.
  const std::string folder(directoryOf(target, style));
  if (!folder.empty() && !platform::directoryExists(folder) && !platform::createDirectories(folder)) {
    result.problem = RestoreProblem::CannotCreateFolder;
    return result;
  }
  return std::nullopt;
}

// A restore item for target: without overwrite, the target place is looked
// at again right before the rename (a file may have come since).
RestoreItem restoreItem(const std::string& storeFile, const std::string& target, const std::string& preferredName,
                        bool overwrite) {
  RestoreItem item;
  item.storeFile = storeFile;
  item.target = target;
  item.preferredName = preferredName;
  // The hook holds its own copy of the path and so does not depend on the item staying where it
  // is.
  if (!overwrite) item.beforeRename = [target] { return !platform::fs().stat(target); };
  return item;
}

// The result of a restored (or not restored) item.
TreeFileResult resultOf(const RestoreItem& item) {
  TreeFileResult result;
  switch (item.outcome) {
    case RestoreItem::Outcome::Restored:
      result.outcome = TreeFileOutcome::Restored;
      // The size comes from the file now at the target; if it cannot be looked at, bytes keeps its
      // initial value and the file still counts as restored.
      if (auto done = platform::fs().stat(item.target)) result.bytes = done->size;
      break;
    case RestoreItem::Outcome::Declined:
      result.outcome = TreeFileOutcome::Skipped;
      result.problem = RestoreProblem::TargetExists;
      break;
    case RestoreItem::Outcome::Failed:
      result.outcome = TreeFileOutcome::Failed;
      result.problem = RestoreProblem::NotRestored;
      result.engineError = item.engineError;
      break;
    case RestoreItem::Outcome::NotReached:
      result.problem = RestoreProblem::Stopped;
      break;
  }
  return result;
}

}  // namespace

// Finds the registered directory a path belongs to and, through sourceOut, the original path it
// stands for. A path inside the store is translated back through the mirror folders; another path
// is compared with the registered directories directly. On failure sourceOut is left untouched.
std::optional<std::string> RegisteredRootOf(const BackupState& state, const std::string& path,
                                            std::string* sourceOut) {
  const StoreLayout& layout = state.Layout();
  const char sep = layout.separator();
  const std::string storeRoot = layout.storeRoot();
  if (below(path, storeRoot, sep)) {
    // The first component below the store root names the store folder. If nothing follows it, find
    // gives npos and substr takes the whole rest.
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
          // What follows the mirror is appended to the registered directory: with r "/home/a" and
          // a path of mirror + "/docs", the source becomes "/home/a/docs". The longest matching
          // mirror wins.
          bestSource = r + path.substr(mirror.size());
          bestLength = mirror.size();
        }
      } else if (below(mirror, path, sep) && !bestRoot) {
        // bestLength stays 0 here, so a mirror that really contains the path, met later in the
        // loop, still replaces this choice. Among several mirrors below the path, the first one
        // registered is kept.
        bestRoot = &r;  // a store folder above the mirror of r: the whole of r
        bestSource = r;
      }
    }
    if (!bestRoot) return std::nullopt;
    if (sourceOut) *sourceOut = bestSource;
    return *bestRoot;
  }
  // The longest match is the closest directory: with "/a" and "/a/b" registered, "/a/b/c" belongs
  // to "/a/b".
  const std::string* best = nullptr;
  for (const auto& r : state.BackUpDirs)
    if (atOrBelow(path, r, sep) && (!best || r.size() > best->size())) best = &r;
  if (!best) return std::nullopt;
  if (sourceOut) *sourceOut = path;
  return *best;
}

// Builds the plan RestoreTree works from and writes nothing itself. The files come from the
// catalogue and the folders from the mirror tree, so a folder without catalogued files is still
// recreated. nullopt comes with the reason in problem.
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
  // Checked apart because readTextFile gives no lines both for a missing and for an unreadable
  // catalogue. A missing one is allowed: the mirror folders may still be there to restore.
  if (platform::fs().stat(catalogue) && !platform::readFile(catalogue)) {
    problem = SelectProblem::CatalogueUnreadable;
    return std::nullopt;
  }
  for (const auto& line : readTextFile(catalogue)) {
    auto e = splitCatalogueLine(line);
    if (!e) continue;
    std::string_view name = e->name;
    std::string relative;
    // With source "/d" and target "/out", the name "/d/s/a.txt" goes to "/out/s/a.txt". With
    // "/d/s/a.txt" itself as the source, it goes to "/out/a.txt".
    if (name == out.source)
      relative = std::string(nameOf(name, layout.style()));  // a file asked for by its own path
    else if (below(name, out.source, sep))
      relative = std::string(name.substr(out.source.size() + 1));
    else
      continue;
    // A line such as "/d/../x" passes the prefix test for "/d" but leaves "../x", which would land
    // outside the target. It is kept in refused so that the caller can report it.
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
  // The target goes first and collectFolders lists parents before children, so the folders can be
  // created in this order.
  out.folders.push_back(target);
  if (mirrored) {
    std::vector<std::string> relative;
    collectFolders(mirror, {}, sep, relative);
    for (const auto& r : relative) out.folders.push_back(joined(target, r, sep));
  }
  // Refused lines count as something found, so a catalogue holding nothing else still reaches the
  // caller's report instead of reading as an empty store.
  if (out.files.empty() && out.refused.empty() && !mirrored) {
    problem = SelectProblem::NothingStored;
    return std::nullopt;
  }
  return out;
}

// Restores a single file on the calling thread as a group of one, with the same checks and result
// mapping as RestoreTree. It neither counts nor journals; that is left to the caller.
TreeFileResult RestoreOneFile(StoreEngine& engine, const std::string& storeFile, const std::string& target,
                              const std::string& preferredName, bool overwrite, PathStyle style) {
  if (auto ended = beforeRestore(storeFile, target, overwrite, style)) return *ended;
  std::vector<RestoreItem> one{restoreItem(storeFile, target, preferredName, overwrite)};
  engine.RestoreGroup(one);
  return resultOf(one[0]);
}

TreeRestoreResult RestoreTree(BackupState& state, StoreEngine& engine, const TreeSelection& selection,
                              bool overwrite, const std::function<void(const TreeProgress&)>& progress) {
  TreeRestoreResult out;
  // Sized before a worker starts and not resized later: the workers write their results straight
  // into these elements, each group into its own range of indices.
  out.files.resize(selection.files.size());
  for (const auto& folder : selection.folders)
    if (!platform::directoryExists(folder) && !platform::createDirectories(folder)) ++out.folderFailures;

  TreeProgress p;
  p.filesTotal = static_cast<int64_t>(selection.files.size());
  std::vector<int64_t> sizes(selection.files.size());
  // A store file that cannot be looked at keeps size 0. The same sizes feed bytesTotal, bytesDone
  // and the grouping, so the first two agree at the end of a full run.
  for (size_t i = 0; i < selection.files.size(); ++i)
    if (auto s = platform::fs().stat(selection.files[i].storeFile)) p.bytesTotal += sizes[i] = s->size;

  // The files side by side (the Jobs setting), in groups of consecutive
  // files that one worker writes, flushes and renames together (see
  // StoreEngine::RestoreGroup); the counts and the progress are made up at
  // the commits, on this thread, in selection order. Stop is passed to the
  // groups handed out: their files not begun yet are not restored.
  state.StopRequested = false;
  // The workers read this flag, while StopRequested is read on this thread. It is declared outside
  // the pool's block and so outlives the tasks that refer to it.
  std::atomic<bool> stop{false};
  {
    StorePool pool(state, engine, WorkerCount(state.Settings.Jobs));
    const PathStyle style = state.Layout().style();
    std::set<std::string> inFlight;  // targets of the groups handed out and not committed
    auto commitFile = [&](size_t i) {
      TreeFileResult& r = out.files[i];
      // A file that was not reached is neither counted nor journalled, so after a stop filesDone
      // stays below filesTotal.
      if (r.outcome == TreeFileOutcome::NotReached) return;
      const TreeFile& file = selection.files[i];
      switch (r.outcome) {
        case TreeFileOutcome::Restored: ++out.restored; break;
        case TreeFileOutcome::Skipped: ++out.skipped; break;
        default: ++out.failed; break;
      }
      // The journal keeps every file of the run (restored, or why not).
      if (r.outcome == TreeFileOutcome::Restored)
        state.journal().record("restore", file.target, texts::kOutcomeRestored);
      else
        state.journal().record("restore", file.target, texts::kOutcomeFailed, RestoreProblemText(r));
      ++p.filesDone;
      // Skipped and failed files add their full size too; the bar shows files dealt with, not
      // bytes written.
      p.bytesDone += sizes[i];
      if (progress) {
        p.current = file.target;
        progress(p);
      }
    };
    auto submit = [&](size_t begin, size_t end) {
      // The range is empty when there are no files, or when a repeated target comes right at the
      // start of a new group.
      if (begin == end) return;
      for (size_t i = begin; i < end; ++i) inFlight.insert(selection.files[i].target);
      // The first function runs on a worker and touches its own range of out.files and the stop
      // flag; the second is the commit, where the shared counts and inFlight are changed. Both
      // copy begin and end, since these parameters are gone by the time the functions run.
      pool.Submit(
          [&selection, &out, &stop, begin, end, overwrite, style](StoreEngine& worker) {
            std::vector<RestoreItem> items;
            std::vector<size_t> index;
            for (size_t i = begin; i < end; ++i) {
              const TreeFile& file = selection.files[i];
              // Leaving the loop here keeps the remaining files at NotReached; the items already
              // built still go to RestoreGroup, which gets the same flag.
              if (stop.load(std::memory_order_relaxed)) break;
              if (auto ended = beforeRestore(file.storeFile, file.target, overwrite, style)) {
                out.files[i] = *ended;
                continue;
              }
              items.push_back(restoreItem(file.storeFile, file.target, std::string(nameOf(file.source, style)),
                                          overwrite));
              // Files that ended early have no item, so positions differ: if file 11 of 10 to 12
              // is skipped, items 0 and 1 belong to files 10 and 12.
              index.push_back(i);
            }
            worker.RestoreGroup(items, &stop);
            for (size_t k = 0; k < items.size(); ++k) out.files[index[k]] = resultOf(items[k]);
          },
          [&, begin, end] {
            for (size_t i = begin; i < end; ++i) {
              inFlight.erase(selection.files[i].target);
              commitFile(i);
            }
            // Stop pressed while the run waits: the groups still queued
            // or running begin no more files.
            if (state.StopRequested && !out.stopped) {
              out.stopped = true;
              stop = true;
            }
          });
    };
    const size_t groupFiles = RestoreGroupFiles(pool.Workers());
    size_t groupBegin = 0;
    int64_t groupBytes = 0;
    size_t i = 0;
    for (; i < selection.files.size(); ++i) {
      const TreeFile& file = selection.files[i];
      // Tested before file i joins, so i opens the next group. The byte limit can be passed by the
      // last file taken, which lets a file larger than the limit still have a group.
      const bool full = i - groupBegin >= groupFiles || groupBytes >= kRestoreGroupBytes;
      // A target named twice (a damaged catalogue) waits for the earlier
      // file's commit; within one group the second one finds the first.
      const bool twice = inFlight.count(file.target) > 0;
      if (full || twice) {
        submit(groupBegin, i);
        // The group just submitted may hold the earlier file of the same target, so Drain comes
        // after submit. By the time the second file is checked, the first is settled, and without
        // overwrite a restored first file makes the second a skip.
        if (twice) pool.Drain();
        groupBegin = i;
        groupBytes = 0;
      }
      // Pump gives a stop request the chance to arrive between files. Breaking out leaves i short
      // of the end, so the group being collected is not submitted below.
      state.Pump();
      if (state.StopRequested || out.stopped) break;
      groupBytes += sizes[i];
    }
    if (i == selection.files.size()) submit(groupBegin, i);
    if (state.StopRequested || out.stopped) {
      out.stopped = true;
      stop = true;
      // Files from groupBegin on were not handed to a worker, so this thread may write their
      // results while other groups are still running.
      for (size_t k = groupBegin; k < selection.files.size(); ++k) out.files[k].problem = RestoreProblem::Stopped;
    }
    // The remaining commits must run before this block ends, because they use inFlight and
    // commitFile, which are local to it.
    pool.Drain();
  }
  // Covers the files a worker passed over after the stop; it runs after Drain, when the workers
  // have finished with out.files.
  for (auto& r : out.files)
    if (r.outcome == TreeFileOutcome::NotReached) r.problem = RestoreProblem::Stopped;
  // The closing journal entry puts skipped files among the failures, unlike the result, which
  // counts them apart.
  state.journal().record("restore", selection.source,
                         std::string(texts::kOutcomeRestored) + ": " + std::to_string(out.restored) +
                             texts::kOutcomeFailures + std::to_string(out.failed + out.skipped));
  state.journal().flush();
  // A last call with an empty current tells the receiver that the run is over, even when there was
  // no file to commit.
  if (progress) {
    p.current = {};
    progress(p);
  }
  return out;
}

// Gives the text for the journal and the failure list. An engine error 5 with a known message adds
// " (5: message)"; without a message it adds " (5)", and a code of 0 adds nothing.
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

// Runs a whole restore for the user interface: takes the lock, refuses a target in the store,
// selects, restores without overwriting and reports. The early returns give back an untouched
// result, so the reason reaches the user through the observer or the status line, not through the
// return value.
TreeRestoreResult RestoreDirectoryCommand(BackupState& state, StoreEngine& engine, const std::string& dir,
                                          const std::string& target) {
  TreeRestoreResult result;
  // A restore writes the store's scratch folder and the lock's record of
  // the folders it writes into: one process at a time.
  BackupState::LockScope locked(state);
  // The lock is held by locked until the function returns, so it covers the selection as well as
  // the writing.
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
    // Files left out by a stop are not listed one by one; the summary's opening text tells of the
    // stop.
    if (r.outcome == TreeFileOutcome::Skipped || r.outcome == TreeFileOutcome::Failed)
      failed.push_back({selection->files[i].target, RestoreProblemText(r)});
  }
  for (const auto& name : selection->refused) failed.push_back({name, texts::kReasonOutsideFolder});
  // Skipped files stay out of this sum because they have a count of their own. One failed file,
  // one refused line and one folder that could not be made give 3, though the folder is not named
  // in the list.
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
