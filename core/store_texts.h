// Texts of the store operations: adding a directory, action runs and the
// selective restore (UTF-8). The status texts shared with the check live in
// core/texts.h; these are the ones only these operations show.
#pragma once

#include <cstdint>
#include <string>

#include "core/texts.h"

namespace zapaslon::core::texts {

// A run that ended with failures says how many files it could not store,
// restore or separate: "Готово... (не удалось: 2)".
inline constexpr const char* kFailedBefore = " (не удалось: ";
inline constexpr const char* kFailedAfter = ")";

// The directory of the store itself (or one inside it) is never added: its
// walk would meet the store files it writes.
inline constexpr const char* kStoreRefused =
    "Нельзя архивировать директорию самого архива!\r\nВыберите другую директорию.";

// A directory inside a registered one, or one that holds a registered one,
// is never added: every file of the overlap would be stored and listed
// twice. "Нельзя архивировать директорию "D:\Work\Docs":\r\nона лежит
// внутри архивируемой директории "D:\Work"."
inline constexpr const char* kNestedRefusedBefore = "Нельзя архивировать директорию ";  // + '"' + dir + '"'
inline constexpr const char* kInsideRegistered = ":\r\nона лежит внутри архивируемой директории ";  // + '"' + registered + '"'
inline constexpr const char* kHoldsRegistered = ":\r\nв ней лежит архивируемая директория ";  // + '"' + registered + '"'
inline constexpr const char* kNestedRefusedAfter = ".";

// The two dialogs of the selective restore.
inline constexpr const char* kOpenDialogTitle = "Выбор файл из архива";
inline constexpr const char* kOpenDialogFilter = "Файлы архива|*.zbak|Все файлы|*.*";
inline constexpr const char* kSaveDialogTitle = "Сохранение восттановленного файла";

// text, followed after failures by " (не удалось: N)".
inline std::string WithFailures(const char* text, int64_t failed) {
  std::string out = text;
  if (failed > 0) out += kFailedBefore + std::to_string(failed) + kFailedAfter;
  return out;
}
// "Готово..." or, after failures, "Готово... (не удалось: N)".
inline std::string DoneText(int64_t failed) { return WithFailures(kDone, failed); }
// "Прервано пользователем..." (with the count of failures): a run whose
// closing check was stopped, so its list is partial.
inline std::string StoppedText(int64_t failed) { return WithFailures(kStopped, failed); }

// Restoring a registered directory to another folder ("Восстановить в…").
// Status while it runs: "Восстанавливаю " + dir + " в " + target + "...";
// at the end "Готово... (восстановлено: 10, пропущено: 2, не удалось: 1)",
// the last two only when not zero.
inline constexpr const char* kRestoringTreeBefore = "Восстанавливаю ";
inline constexpr const char* kRestoringTreeInto = " в ";
inline constexpr const char* kRestoredCount = "восстановлено: ";
inline constexpr const char* kSkippedCount = "пропущено: ";
inline constexpr const char* kFailedCount = "не удалось: ";
inline constexpr const char* kRestoreIntoStoreRefused =
    "Нельзя восстанавливать в директорию самого архива!\r\nВыберите другую папку.";
inline constexpr const char* kNothingStoredFor = "В архиве нет файлов директории ";  // + '"' + dir + '"'
inline constexpr const char* kCatalogueUnreadable = "Не удалось прочитать каталог ";  // + path
// Why a file was not restored.
inline constexpr const char* kReasonExists = "файл уже есть, не заменен";
inline constexpr const char* kReasonFolderInTheWay = "на этом месте папка";
inline constexpr const char* kReasonStoreFileMissing = "нет файла в архиве";
inline constexpr const char* kReasonCannotCreateFolder = "не удалось создать папку";
inline constexpr const char* kReasonNotRestored = "не удалось восстановить";
inline constexpr const char* kReasonOutsideFolder = "путь в каталоге выходит за пределы директории";

}  // namespace zapaslon::core::texts
