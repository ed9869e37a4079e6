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

// Another process works on the store: the operation waits for it, or ends
// without doing anything when it could not wait longer.
inline constexpr const char* kWaitingForStore = "Жду, пока другой процесс закончит работу с архивом...";
inline constexpr const char* kStoreBusy = "Архив занят другим процессом, ничего не сделано...";

// Message boxes.
inline constexpr const char* kRootRefused =
    "Нельзя архивировать корневую директорию!\r\nВыберите конкретную директорию.";

// Change list.
inline constexpr const char* kNotChecked = "Архив не проверен...";
inline constexpr const char* kNoChanges = "Изменений нет...";
inline constexpr const char* kUnavailableBefore = "Директория ";  // + '"' + dir + '"'
inline constexpr const char* kUnavailableAfter = " не доступна ...";
// A file (or directory) whose name holds a control character cannot be
// catalogued: "Файл " + '"' + path + '"' + kNotCataloguedAfter, with each
// control character shown as its symbol of the Control Pictures block
// (U+2400 + the byte: ␍ for CR, ␊ for LF, ␚ for Ctrl-Z; ␡ for DEL). A path
// longer than a path can be gets kNotCataloguedLong instead.
inline constexpr const char* kNotCataloguedFile = "Файл ";
inline constexpr const char* kNotCataloguedDir = "Директория ";
inline constexpr const char* kNotCataloguedAfter = " не архивируется: в имени есть управляющий символ";
inline constexpr const char* kNotCataloguedLong = " не архивируется: слишком длинный путь";
// A list or catalogue that exists but cannot be read (a directory in its
// place, an I/O error, no permission): kListBefore or kCatalogueBefore +
// '"' + path + '"' + kUnreadableAfter; for a catalogue, the directory it
// belongs to is not compared: + kNotCheckedBefore + '"' + dir + '"' +
// kNotCheckedAfter.
inline constexpr const char* kListBefore = "Список директорий ";
inline constexpr const char* kCatalogueBefore = "Каталог ";
inline constexpr const char* kUnreadableAfter = " не читается";
inline constexpr const char* kNotCheckedBefore = ", директория ";
inline constexpr const char* kNotCheckedAfter = " не проверена ...";
// A list or catalogue with damaged lines (a control character, a line
// longer than a path can be, a catalogue line naming no file of its
// directory), which are passed over: kListBefore or kCatalogueBefore +
// '"' + path + '"' + kDamagedAfter + the count.
inline constexpr const char* kDamagedAfter = " повреждён, пропущено строк: ";

// An automatic run that would separate or restore more than half of a
// directory's catalogued files (and at least 20) holds them back:
// kHeldBefore + '"' + dir + '"' + kHeldMiddle + deleted + kHeldOf +
// catalogued + kHeldAfter.
inline constexpr const char* kHeldBefore = " Директория ";
inline constexpr const char* kHeldMiddle = ": пропало файлов ";
inline constexpr const char* kHeldOf = " из ";
inline constexpr const char* kHeldAfter = ", отделение и восстановление отложены (выполните их вручную)...";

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
