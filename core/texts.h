// The backup core's own texts (UTF-8). Every text the core shows, puts into
// a list line or asks a message box for lives here and nowhere else.
#pragma once

namespace zapaslon::core::texts {

// Status line.
inline constexpr const char* kCheckingStore = "Проверяю архив...";
inline constexpr const char* kDone = "Готово...";
inline constexpr const char* kStopped = "Прервано пользователем...";
inline constexpr const char* kArchiving = "Архивирую ";          // + path + "..."
inline constexpr const char* kReplacingFile = "Меняю файл ";      // + path + "..."
inline constexpr const char* kRestoringFile = "Восстанавливаю файл ";  // + path + "..."
inline constexpr const char* kArchivingFile = "Архивирую файл ";  // + path + "..."
inline constexpr const char* kSeparatingFile = "Отделяю файл ";   // + path + "..."
inline constexpr const char* kRestoringFromStore = "Восстанавливаю из архива файл ";  // + path + "..."
inline constexpr const char* kEllipsis = "...";
inline constexpr const char* kHintCheck =
    "Для проверки возможных изменений в архиве нажмите кнопку \"Проверить изменения\".";

// Message boxes.
inline constexpr const char* kRootRefused =
    "Нельзя архивировать корневую директорию!\r\nВыберите конкретную директорию.";

// Change list.
inline constexpr const char* kNotChecked = "Архив не проверен...";
inline constexpr const char* kNoChanges = "Изменений нет...";
inline constexpr const char* kUnavailableBefore = "Директория ";  // + '"' + dir + '"'
inline constexpr const char* kUnavailableAfter = " не доступна ...";
// A file (or directory) whose name holds CR, LF or Ctrl-Z cannot be
// catalogued: "Файл " + '"' + path + '"' + kNotCataloguedAfter, with those
// bytes shown as the visible symbols below.
inline constexpr const char* kNotCataloguedFile = "Файл ";
inline constexpr const char* kNotCataloguedDir = "Директория ";
inline constexpr const char* kNotCataloguedAfter = " не архивируется: в имени есть управляющий символ";
inline constexpr const char* kShownCr = "␍";   // U+240D stands for CR in a shown name
inline constexpr const char* kShownLf = "␊";   // U+240A stands for LF in a shown name
inline constexpr const char* kShownSub = "␚";  // U+241A stands for Ctrl-Z in a shown name

// Kind texts (by TChangeKind).
inline constexpr const char* kChanged = " : изменен!";
inline constexpr const char* kDeleted = " : удален!";
inline constexpr const char* kCreated = " : создан!";

// Action texts (by TChangeAction).
inline constexpr const char* kDoNothing = " - ничего не делать...";
inline constexpr const char* kReplace = " - заменить в архиве...";
inline constexpr const char* kRestore = " - восстановить из архива...";
inline constexpr const char* kAdd = " - записать в архив...";
inline constexpr const char* kSeparate = " - отделить от архива...";

}  // namespace zapaslon::core::texts
