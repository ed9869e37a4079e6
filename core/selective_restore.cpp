// The selective restore; see selective_restore.h.
#include "core/selective_restore.h"

#include "core/path_rules.h"
#include "core/report_texts.h"
#include "core/store_texts.h"
#include "platform/fs.h"

namespace zapaslon::core {

std::string ProposedRestoreName(std::string_view chosenPath, PathStyle style) {
  // Characters, not bytes: names are UTF-8, so a character is a lead byte
  // with the continuation bytes (10xxxxxx) that follow it.
  std::string_view name = nameOf(chosenPath, style);
  size_t end = name.size();
  for (int dropped = 0; dropped < 5; ++dropped) {
    if (end == 0) return {};
    do --end;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80);
  }
  return std::string(name.substr(0, end));
}

RestoreOutcome SelectiveRestore(BackupState& state, StoreEngine& engine, RestoreDialogs& dialogs) {
  std::string initialDir = state.Layout().storeRoot();
  initialDir.push_back(state.Layout().separator());
  auto chosen = dialogs.chooseStoreFile(texts::kOpenDialogTitle, texts::kOpenDialogFilter, initialDir);
  if (!chosen) return RestoreOutcome::Cancelled;

  const std::string proposed = ProposedRestoreName(*chosen, state.Layout().style());
  state.Status(std::string(texts::kRestoringFromStore) + *chosen + texts::kEllipsis);
  state.Pump();

  auto target = dialogs.chooseTarget(texts::kSaveDialogTitle, proposed);
  if (!target) return RestoreOutcome::Cancelled;

  // No other process replaces the store file while it is read.
  BackupState::LockScope locked(state);
  if (!locked.ok()) return RestoreOutcome::Failed;
  // The entry to take, should the archive hold several: the one of the
  // stored name.
  state.BeginOperation("restore");
  bool ok = engine.RestoreTo(*chosen, *target, proposed);
  state.MakeStoreFilesDurable();
  if (ok)
    state.RecordDone(*target, std::string(texts::kOutcomeRestored) + ": " + *chosen);
  else
    state.RecordFailure(*target, std::string(platform::fs().stat(*chosen) ? texts::kReasonRestore
                                                                           : texts::kReasonNoStoreFile) +
                                     ": " + *chosen);
  state.Status(texts::DoneText(ok ? 0 : 1));
  state.EndOperation(std::string(texts::kFailedLine) + (ok ? "0" : "1"));
  state.observer().progressPosition(0);
  return ok ? RestoreOutcome::Restored : RestoreOutcome::Failed;
}

}  // namespace zapaslon::core
