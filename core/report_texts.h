// Texts of what the core reports about the store itself (UTF-8): a store
// that is not there, the reasons of failed operations, the journal, the
// verification and moving the store.
#pragma once

namespace zapaslon::core::texts {

// A store that is not there: the first line of the check and the refusal
// of every operation that would write to it. "Архив " + '"' + folder + '"'
// + kStoreUnavailableAfter.
inline constexpr const char* kStoreUnavailableBefore = "Архив ";
inline constexpr const char* kStoreUnavailableAfter =
    " не доступен: папки нет (диск или сетевая папка не подключены?). Ничего не записано.";

// The list of failures after "не удалось: N": one line per file,
// kFailedLine + path + ": " + reason.
inline constexpr const char* kFailedLine = "не удалось: ";

// Outcomes in the journal.
inline constexpr const char* kOutcomeFailed = "не удалось";
inline constexpr const char* kOutcomeStored = "сохранён";
inline constexpr const char* kOutcomeReplaced = "заменён";
inline constexpr const char* kOutcomeAdded = "добавлен";
inline constexpr const char* kOutcomeRestored = "восстановлен";
inline constexpr const char* kOutcomeSeparated = "отделён";
inline constexpr const char* kOutcomeUnavailable = "не доступна";
inline constexpr const char* kOutcomeChanges = "изменений: ";   // + count
inline constexpr const char* kOutcomeFiles = "файлов: ";        // + count
inline constexpr const char* kOutcomeFailures = ", не удалось: ";  // + count
inline constexpr const char* kOutcomeStopped = "прервано";

// Reasons of failed operations.
inline constexpr const char* kReasonGone = "файла больше нет";
inline constexpr const char* kReasonNotRegular = "не обычный файл";
inline constexpr const char* kReasonCannotRead = "не читается";
inline constexpr const char* kReasonChangedWhileStored = "файл менялся, пока его записывали";
inline constexpr const char* kReasonStoreWrite = "не удалось записать в архив";
inline constexpr const char* kReasonCatalogue = "не удалось записать каталог";
inline constexpr const char* kReasonList = "не удалось записать список директорий";
inline constexpr const char* kReasonRestore = "не удалось восстановить из архива";
inline constexpr const char* kReasonNoStoreFile = "в архиве нет файла";
inline constexpr const char* kReasonMadeAnew = "файл появился снова после проверки, не перезаписан";
inline constexpr const char* kReasonUnlisted = "директория не читается";
inline constexpr const char* kReasonLineBreak = "в имени есть управляющий символ";
inline constexpr const char* kReasonStoreUnavailable = "архив не доступен";
// errno texts in the program's language; other codes keep the system's.
inline constexpr const char* kErrAccess = "нет доступа";
inline constexpr const char* kErrNoEntry = "нет такого файла или папки";
inline constexpr const char* kErrNoSpace = "нет места на диске";
inline constexpr const char* kErrReadOnlyFs = "файловая система только для чтения";
inline constexpr const char* kErrIo = "ошибка ввода-вывода";

// The journal window and the verification.
inline constexpr const char* kJournalTitle = "Журнал";
inline constexpr const char* kJournalEmpty = "Журнал пуст...";
inline constexpr const char* kVerifying = "Проверяю целостность архива...";
inline constexpr const char* kVerifyDamaged = "повреждён: ";        // + store file + ": " + reason
inline constexpr const char* kVerifyMissing = "нет в архиве: ";     // + store file + " (" + file + ")"
inline constexpr const char* kVerifyExtra = "лишний файл";          // + ": " + path in the report
inline constexpr const char* kVerifyUnreadable = "не читается: ";   // + catalogue or folder
// "Проверено файлов: N; повреждено: D; нет в архиве: M; лишних: E"
inline constexpr const char* kVerifySummary = "Проверено файлов: ";
inline constexpr const char* kVerifySummaryDamaged = "; повреждено: ";
inline constexpr const char* kVerifySummaryMissing = "; нет в архиве: ";
inline constexpr const char* kVerifySummaryExtra = "; лишних: ";
inline constexpr const char* kVerifyClean = "Архив цел...";
inline constexpr const char* kVerifyFaults = "Архив повреждён!";
// Reasons of the verification.
inline constexpr const char* kReasonCrc = "контрольная сумма не совпадает";
inline constexpr const char* kReasonNotArchive = "не архив и больше 150 байт";
inline constexpr const char* kReasonNoEntry = "в архиве нет записи";
inline constexpr const char* kReasonUndecodable = "данные не распаковываются";
inline constexpr const char* kReasonSizeDiffers = "размер копии не совпадает с файлом";
inline constexpr const char* kReasonEngine = "ошибка распаковки ";  // + code + ": " + message

// Moving the store.
inline constexpr const char* kMovingStore = "Переношу архив в ";  // + folder + "..."
inline constexpr const char* kMoveTargetHoldsStore = "в папке уже есть архив";
inline constexpr const char* kMoveTargetMissing = "папки нет";
inline constexpr const char* kMoveCopyFailed = "не удалось скопировать ";  // + path
inline constexpr const char* kMoveCompareFailed = "копия не совпадает: ";   // + path
inline constexpr const char* kMoveRemoveFailed = "старый архив удалён не полностью: ";  // + folder

}  // namespace zapaslon::core::texts
