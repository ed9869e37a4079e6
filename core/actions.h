// The action run: every record of the last check's Changes is carried out
// (manual mode) or only those whose switch allows it (automatic mode), the
// catalogues are kept in step, and a new check ends the run.
//
//   action      manual   automatic only when
//   caNothing   nothing  nothing
//   caReplace   always   AutoReplace
//   caRestore   always   AutoRestore
//   caAdd       always   AutoSave
//   caSeparate  always   AutoSeparate   (AutoDelete also removes the store
//                                        file and an emptied mirror folder)
//
// What is recorded follows what really happened. A replace or add stores
// the file and then gives its catalogue line the file's stamp; when the
// file is gone, cannot be stored, or changed while it was stored, the
// catalogue keeps its old value and the next check lists the file again.
// A restore that fails leaves the file as it was (and is listed again); the
// restore of a file reported deleted that is there again at the run (made
// anew since the check) is not carried out and counts as failed, and its
// separation takes the line but keeps the store file; a
// separate whose catalogue cannot be written keeps the store file. The run
// counts every action that was due and failed; the closing status shows
// the count ("Готово... (не удалось: N)").
//
// Mass deletion: in an automatic run, a registered directory whose last
// check found at least kMassDeletionMinimum of its catalogued files gone,
// and more than half of them, keeps its records: no separation, store file
// deletion or restore of that directory is carried out, the closing status
// names the directory with the counts, and the records stay listed with
// their proposed actions, for a manual run, which carries them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/store_ops.h"

namespace zapaslon::core {

inline constexpr int64_t kMassDeletionMinimum = 20;

// The directories of the last check that an automatic run holds back.
std::vector<BackupState::CheckedDirectory> MassDeletions(const BackupState& state);
// The status text that names them (empty when there is none).
std::string HeldText(const std::vector<BackupState::CheckedDirectory>& held);

// Whether action runs in the given mode under settings.
bool ActionAllowed(const TSettings& settings, TChangeAction action, bool Automatic);

// Carries out the records of state.Changes, then runs CheckChanges and
// shows "Готово..." (with the count of failures). Returns that count.
int64_t ApplyActions(BackupState& state, StoreEngine& engine, bool Automatic);

// The command "Выполнить": a manual run; then the hint text and a black
// list when nothing is left, otherwise a red list and "Готово..." (with the
// count of failures); "Прервано пользователем..." when Stop ended the
// closing check. Returns the count of failures.
int64_t OkCommand(BackupState& state, StoreEngine& engine);

}  // namespace zapaslon::core
