// The program's own texts of the windows, in one place (UTF-8). Texts the
// core also shows (status lines) are the core's own.
#pragma once

#include "core/texts.h"

namespace zapaslon::app::text {

// Main window.
inline constexpr const char* kMainCaption = "Zapaslon - автоматизированная архивация данных";
inline constexpr const char* kTrayTip = "Zapaslon";
inline constexpr const char* kPageCheck = "Проверка архива";
inline constexpr const char* kPageAdd = "Добавление в архив";
inline constexpr const char* kPageDirectories = "Директории  архива";
inline constexpr const char* kCheckResult = "Результат проверки архива";
// Taken from the core by pointer, so the window and the core cannot drift apart in wording; a
// change belongs in core/texts.h.
inline constexpr const char* kNotChecked = core::texts::kNotChecked;
inline constexpr const char* kCheckButton = "Проверить изменения";
inline constexpr const char* kExecute = "Выполнить";
inline constexpr const char* kProcessed = "Обработано";
// Lower case with a closing colon, to read on from kProcessed: 12 directories give "Обработано
// директорий: 12". The strings hold no blanks at their ends, so the gaps must come from whoever
// places them.
inline constexpr const char* kDirectories = "директорий:";
inline constexpr const char* kFiles = "файлов:";
inline constexpr const char* kDirToArchive = "Директория для архивации";
inline constexpr const char* kAddButton = "Добавить";
inline constexpr const char* kStop = "Стоп";
inline constexpr const char* kDirListCaption = "Список архивированных директорий";
inline constexpr const char* kRemoveDir = "Удалить директорию";
inline constexpr const char* kRestoreTo = "Восстановить в…";
inline constexpr const char* kRestoreFolderTitle = "Выбор папки для восстановления";
inline constexpr const char* kOpenTitle = "Выбор файл из архива";
// Qt file dialog syntax: two semicolons separate the filters, and the patterns stand in
// parentheses. The first filter offers *.zbak, and the lone * of the second also matches names
// without a dot.
inline constexpr const char* kOpenFilter = "Файлы архива (*.zbak);;Все файлы (*)";
inline constexpr const char* kSaveTitle = "Сохранение восттановленного файла";

// Main menu.
inline constexpr const char* kMenuFile = "Файл";
// The menu captions hold no ampersand: Qt takes a single & as the mark of a shortcut letter, so a
// literal one has to be doubled.
inline constexpr const char* kHide = "Скрыть";
inline constexpr const char* kExit = "Выход";
inline constexpr const char* kMenuArchive = "Архив";
inline constexpr const char* kSelectAll = "Выделить все";
// This and the next four captions match the five values of ChangeAction, but in another order:
// Nothing is 0 there and comes last here. Map them by name, not by position.
inline constexpr const char* kReplace = "Заменить в архиве";
inline constexpr const char* kRestore = "Восстановить из архива";
inline constexpr const char* kAddToArchive = "Добавить в архив";
inline constexpr const char* kSeparate = "Удалить из архива";
inline constexpr const char* kDoNot = "Ничего не делать";
inline constexpr const char* kSelectiveRestore = "Выборочное восстановление";
inline constexpr const char* kMenuProperties = "Свойства";
inline constexpr const char* kProperties = "Настройка параметров";
inline constexpr const char* kMenuHelp = "Помощь";
inline constexpr const char* kReadMe = "ReadMe";
inline constexpr const char* kAbout = "О программе";

// Context menus.
inline constexpr const char* kPpmReplace = "заменить в архиве";
// The context menu wording repeats the main menu's in lower case under its own constants, so a
// renamed action needs both edited.
inline constexpr const char* kPpmRestore = "восстановить из архива";
inline constexpr const char* kPpmSave = "добавить в архив";
inline constexpr const char* kPpmSeparate = "удалить из архива";
inline constexpr const char* kPpmDoNot = "ничего не делать";
inline constexpr const char* kPpmSelectAll = "выделить все";
inline constexpr const char* kPpmDelBackUpIniItem = "удалить из списка";
inline constexpr const char* kPpmRestoreTo = "восстановить в…";
inline constexpr const char* kTrayExit = "выход";

// Status line.
inline constexpr const char* kHintChanges =
    "Кликните правой кнопкой мыши по нужному файлу, выберите нужную опцию и нажмите \"Изменить\".";
inline constexpr const char* kHintCheck = core::texts::kHintCheck;
inline constexpr const char* kHintDirectories =
    "Чтобы удалить директорию из архива, кликните по ней мышью и удалите директорию из списка. "
    "Физически директория из архива не удаляется.";
// Quotes the caption of kAddButton, so the two have to change together.
inline constexpr const char* kHintAdd =
    "Для добавления данных в архив, дважды кликните по нужной директории и нажмите \"Добавить\".";
// A prefix: the closing colon and blank let the path be appended as it is, for example "Директория
// для архивации: /home/data".
inline constexpr const char* kDirChosen = "Директория для архивации: ";
inline constexpr const char* kDone = core::texts::kDone;
inline constexpr const char* kStopped = core::texts::kStopped;
inline constexpr const char* kRestoringFrom = core::texts::kRestoringFromStore;
inline constexpr const char* kEllipsis = core::texts::kEllipsis;
inline constexpr const char* kRootRefused =
    "Нельзя архивировать корневую директорию!\nВыберите конкретную директорию.";

// Settings dialog.
inline constexpr const char* kSettingsCaption = "Настройки";
inline constexpr const char* kCbAutoRun = "автозапуск при включении компьютера";
inline constexpr const char* kGroupCheck = "Проверка изменений";
inline constexpr const char* kCbCheckOnRun = "при включении компьютера";
inline constexpr const char* kCbCheckOnClose = "при выключении компьютера";
inline constexpr const char* kGroupAuto = "Автоматический режим работы с архивом";
inline constexpr const char* kCbAutoReplace = "замена измененных файлов в архиве";
inline constexpr const char* kCbAutoSave = "добавление в архив созданных файлов";
inline constexpr const char* kCbAutoRestore = "восстановление из архива удаленных файлов";
inline constexpr const char* kCbAutoSeparate = "отделение от архива удаленных файлов  ";
inline constexpr const char* kGroupSeparate = "При отделении от архива удаленных файлов";
// Separation and physical removal are two settings: kCbAutoSeparate is about taking deleted files
// out of the archive, and this one about erasing the stored files as well.
inline constexpr const char* kCbAutoDelete = "физически удалять файлы из архива";
// How many files are stored and restored side by side (the Jobs setting).
inline constexpr const char* kJobsLabel = "Файлов одновременно (0 - по числу процессоров):";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kLeave = "Выход";

// Shutdown window and question.
inline constexpr const char* kWarningDesign = "Zapaslon завершает работу";
inline constexpr const char* kWarningClosing = "Zapaslon завершает работу.";
inline constexpr const char* kWarningWalk = "построение рекурсии";
inline constexpr const char* kWarningCompare = "синхронизация архива";
// The closing blank separates the word from a number put after it: with 7, "Изменений 7".
inline constexpr const char* kWarningChanges = "Изменений ";
inline constexpr const char* kCloseQuestion =
    "Архиватор Zapaslon сообщает:\nНекоторые файлы были изменены!\nПроверить архив?";

// About box.
inline constexpr const char* kAboutCaption = "About";
// The label is part of the text, and the About box shows the string unchanged; adding a prefix
// there would double it.
inline constexpr const char* kProductName = "Product Name: Zapaslon";
// A plain literal that the About box shows as it stands, so it has to be edited by hand when the
// version changes.
inline constexpr const char* kVersion = "Version 1.5";
// No line breaks are needed, because the About box turns on word wrap for this text and the next
// one.
inline constexpr const char* kComments =
    "Программа предназначена для  сохранения файловых директорий в архив с последующим "
    "отслеживанием изменений файлов.";
inline constexpr const char* kAttention =
    "Программа распространяется \"как есть\". Автор не несет ответственности за потерю данных "
    "или иной ущерб, связанные с ее использованием.";

// The store the user can see: the journal window, the verification, the
// tray's tool tip and notifications, the store folder and exclusions of the
// settings dialog.
inline constexpr const char* kJournalMenu = "Журнал...";
inline constexpr const char* kVerifyMenu = "Проверить целостность архива";
inline constexpr const char* kJournalCaption = "Журнал";
inline constexpr const char* kJournalEmpty = "Журнал пуст...";
inline constexpr const char* kFailedHeader = "Не удалось:";  // then one line per file: path + ": " + reason
inline constexpr const char* kFailedMore = "... и ещё ";    // + count
inline constexpr const char* kTipLastCheck = "Последняя проверка: ";  // + date and time
// A complete phrase with no blank at the end: it stands alone, where kTipLastCheck expects a date
// after it.
inline constexpr const char* kTipNotChecked = "Архив не проверялся";
inline constexpr const char* kTipChanges = "Изменений ждут: ";        // + count
// Goes around a count together with kNotifyFiles, which opens with a blank: 3 gives
// "Автоматическое выполнение: не удалось 3 файл(ов). Подробности в журнале."
inline constexpr const char* kNotifyFailed = "Автоматическое выполнение: не удалось ";  // + count + kNotifyFiles
inline constexpr const char* kNotifyFiles = " файл(ов). Подробности в журнале.";
inline constexpr const char* kNotifyUnavailable = "Недоступно: ";  // + directories, or the store line
inline constexpr const char* kNotifyChanges = "Проверка нашла изменения: ";  // + count
// The folder in this caption is fixed text and does not follow the code that picks the store, so a
// new default location has to be entered here too.
inline constexpr const char* kStoreFolderLabel = "Папка архива (пусто: ~/.local/share/Zapaslon):";
inline constexpr const char* kBrowse = "Обзор...";
inline constexpr const char* kChooseStoreFolder = "Папка архива";
// The backslashes keep the quotes around the semicolon inside the literal. The example shows two
// masks, *.tmp and node_modules.
inline constexpr const char* kExcludeLabel = "Не архивировать (маски через \";\", например *.tmp;node_modules):";
// The closing line break puts the folder on a line of its own.
inline constexpr const char* kMoveQuestion = "Перенести архив в новую папку?\n";  // + folder
inline constexpr const char* kMoveFailed = "Архив не перенесён: ";  // + reason

// Title of the program's message boxes.
inline constexpr const char* kBoxTitle = "Zapaslon";

}  // namespace zapaslon::app::text
