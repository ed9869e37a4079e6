// The main window driven through its real widgets on the offscreen
// platform, over the in-memory backend.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QLabel>
#include <QtTest>

#include "app/app_texts.h"
#include "app/directory_list.h"
#include "app/main_window.h"
#include "app/memory_port.h"
#include "app/settings_dialog.h"
#include "app/ui_services.h"
#include "app/warning_window.h"

using namespace zapaslon::app;

namespace {

// Runs the main window over a MemoryPort that supplies directories, differences and settings and
// records what is asked of it. The constructor does the start-up, so settings belong in the port
// before the window is built. A check by BitBtn2 or N7 lists unavailable directories first and
// then the found records; menu actions change the records of the selected lines, and bbOk carries
// them out. Callbacks in port.duringCheck look at the window in the middle of a check. Answers to
// dialogs are queued beforehand in testHooks(), which all tests share and init() resets.
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// The window signals waiting changes by the text colour of the whole list, so the list's palette
// is read and not single items.
QColor listColour(const TfmZapaslon& w) { return w.lbxChangedFiles->palette().color(QPalette::Text); }

QStringList lines(const QListWidget* list) {
  QStringList result;
  for (int i = 0; i < list->count(); ++i) result << list->item(i)->text();
  return result;
}

QList<int> selectedRows(const QListWidget* list) {
  QList<int> rows;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) rows << i;
  return rows;
}

// A port with two registered directories, one unavailable drive and three
// differences: a changed, a created and a deleted file.
void fillWorld(MemoryPort& port) {
  // Replaces what the port held. A check over this world shows four lines: the unavailable
  // directory in row 0, then records 0 to 2 in rows 1 to 3, so a.txt is row 1.
  port.listExists = true;
  port.dirs = {"/data/Docs", "/media/usb/Photos"};
  port.unavailableDirs = {"/media/usb/Photos"};
  port.differences = {{"/data/Docs/a.txt", zapaslon::core::ckChanged},
                      {"/data/Docs/b.txt", zapaslon::core::ckCreated},
                      {"/data/Docs/c.txt", zapaslon::core::ckDeleted}};
}

zapaslon::core::TSettings settingsWith(bool checkOnRun, bool checkOnClose) {
  zapaslon::core::TSettings s;
  s.CheckOnRun = checkOnRun;
  s.CheckOnClose = checkOnClose;
  return s;
}

}  // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row with init() before each.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Clears answers, files and recorded texts of the previous test; the flags follow the reset,
  // which would undo them. Tests without a tray turn that flag off before building the window.
  void init() {
    testHooks() = TestHooks{};
    testHooks().active = true;
    testHooks().tray = true;
  }

  // The first four columns are input, the rest what the window must show. onlyChanged cuts the
  // three differences down to the changed file.
  void startUp_data() {
    QTest::addColumn<bool>("listExists");
    QTest::addColumn<bool>("checkOnRun");
    QTest::addColumn<bool>("autoReplace");
    QTest::addColumn<bool>("onlyChanged");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("checks");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("check at start off: hidden, not checked")
        << true << false << false << false << false << 0 << u8(text::kHintCheck) << u8(text::kNotChecked) << kBlack;
    // The automatic run takes place even though changes are left over afterwards. The count is 2
    // because a check that finds changes is followed by that run and another check.
    QTest::newRow("check at start finds changes the switches leave: shown in red")
        << true << true << false << false << true << 2 << u8(text::kHintChanges)
        << QStringLiteral("Директория \"/media/usb/Photos\" не доступна ...") << kRed;
    // AutoReplace covers the one changed file, so nothing waits. The unavailable directory still
    // fills the first line, but alone it neither turns the list red nor brings up the window.
    QTest::newRow("automatic replace handles every change: stays hidden")
        << true << true << true << true << false << 2 << u8(text::kHintCheck)
        << QStringLiteral("Директория \"/media/usb/Photos\" не доступна ...") << kBlack;
    // Without a list the check at start is skipped although the setting asks for it, so the count
    // is 0 and the not-checked line stays.
    QTest::newRow("no list of directories: start-up ends early")
        << false << true << false << false << false << 0 << u8(text::kHintChanges) << u8(text::kNotChecked) << kBlack;
  }

  void startUp() {
    QFETCH(bool, listExists);
    QFETCH(bool, checkOnRun);
    QFETCH(bool, autoReplace);
    QFETCH(bool, onlyChanged);
    MemoryPort port;
    fillWorld(port);
    port.listExists = listExists;
    if (onlyChanged) port.differences.resize(1);
    zapaslon::core::TSettings s = settingsWith(checkOnRun, true);
    s.AutoReplace = autoReplace;
    port.storedSettings = s;

    // The minute may change while the window is built, so the time is taken on both sides and the
    // tool tip may match either one.
    const QString startedAt = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    TfmZapaslon w(port);
    const QString endedAt = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    // QTEST compares with the named column of the current row, which is why these columns are not
    // fetched into variables.
    QTEST(w.isVisible(), "visible");
    QTEST(port.checkCount, "checks");
    QTEST(w.lbStatus->text(), "status");
    QTEST(w.lbxChangedFiles->item(0)->text(), "firstLine");
    QTEST(listColour(w), "colour");
    QCOMPARE(port.storeRootCreated, 1);
    QVERIFY(w.hasTray());
    // The tool tip: the program, the time of the last check, the changes waiting.
    const QStringList tip = w.trayIcon->toolTip().split('\n');
    QCOMPARE(tip.size(), 3);
    QCOMPARE(tip[0], QStringLiteral("Zapaslon"));
    if (port.checkCount > 0)
      QVERIFY2(tip[1] == QStringLiteral("Последняя проверка: ") + startedAt ||
                   tip[1] == QStringLiteral("Последняя проверка: ") + endedAt,
               qPrintable(tip[1]));
    else
      QCOMPARE(tip[1], QStringLiteral("Архив не проверялся"));
    QCOMPARE(tip[2], QStringLiteral("Изменений ждут: ") + QString::number(port.changeCount()));
    if (checkOnRun && listExists) {
      // A single run in automatic mode; a run started with bbOk is recorded as false.
      QCOMPARE(port.applyModes, std::vector<bool>{true});
    }
    QCOMPARE(w.lbxBackUpDir->count(), listExists ? 2 : 0);
    QCOMPARE(w.PageControl1->currentWidget(), w.tsCheck);
  }

  void everyControlCarriesItsNameAndCaption() {
    MemoryPort port;
    TfmZapaslon w(port);
    QCOMPARE(w.objectName(), QStringLiteral("fmZapaslon"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Zapaslon - автоматизированная архивация данных"));
    QCOMPARE(w.menuBar()->objectName(), QStringLiteral("MainMenu1"));
    const QList<std::pair<const char*, const char*>> captions = {
        {"Label6", "Результат проверки архива"}, {"BitBtn2", "Проверить изменения"}, {"bbOk", "Выполнить"},
        {"Label4", "Обработано"}, {"Label2", "директорий:"}, {"lbDir", "0"}, {"Label3", "файлов:"},
        {"lbFiles", "0"}, {"Label7", "Директория для архивации"}, {"BitBtn3", "Добавить"}, {"bbStop", "Стоп"},
        {"Label5", "Список архивированных директорий"}, {"bbRecover", "Удалить директорию"},
        {"bbRestoreTo", "Восстановить в…"}};
    for (auto [name, caption] : captions) {
      QWidget* control = w.findChild<QWidget*>(name);
      QVERIFY2(control, name);
      const QString shown = control->property("text").toString();
      QVERIFY2(shown == QString::fromUtf8(caption), name);
    }
    QVERIFY(w.Label4->font().bold());
    QCOMPARE(w.PageControl1->count(), 3);
    const QStringList pages{QStringLiteral("Проверка архива"), QStringLiteral("Добавление в архив"),
                            QStringLiteral("Директории  архива")};
    for (int i = 0; i < 3; ++i) QCOMPARE(w.PageControl1->tabText(i), pages[i]);

    // Menus in their order: "name caption", "-" for a separator.
    auto items = [](const QMenu* menu) {
      QStringList result;
      for (const QAction* a : menu->actions())
        result << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + ' ' + a->text());
      return result;
    };
    QStringList bar;
    for (const QAction* a : w.menuBar()->actions()) bar << a->text();
    QCOMPARE(bar, (QStringList{"Файл", "Архив", "Свойства", "Помощь"}));
    QCOMPARE(items(w.menuFile), (QStringList{"N10 Скрыть", "N2 Выход"}));
    QCOMPARE(w.N3->objectName(), QStringLiteral("N3"));
    QCOMPARE(items(w.N3), (QStringList{"N7 Проверить изменения", "-", "mmSelectAll Выделить все", "-",
                                       "mmReplace Заменить в архиве", "mmRestore Восстановить из архива",
                                       "mmAddToArchive Добавить в архив", "mmSeparate Удалить из архива",
                                       "mmDoNot Ничего не делать", "-", "mmDifResore Выборочное восстановление",
                                       "-", "mmJournal Журнал...", "mmVerify Проверить целостность архива"}));
    QCOMPARE(items(w.menuProperties), QStringList{"mmProperties Настройка параметров"});
    QCOMPARE(items(w.menuHelp), (QStringList{"ReadMe1 ReadMe", "N6 О программе"}));
    QCOMPARE(items(w.PopupMenu1), (QStringList{"ppmReplace заменить в архиве", "pmmRestore восстановить из архива",
                                               "ppmSave добавить в архив", "ppmSeparate удалить из архива",
                                               "ppmDoNot ничего не делать", "-", "ppmSelectAll выделить все"}));
    QCOMPARE(items(w.PopupMenu2),
             (QStringList{"ppmDelBackUpIniItem удалить из списка", "ppmRestoreTo восстановить в…"}));
    QCOMPARE(items(w.pupMenuMain), QStringList{"N9 выход"});
    QCOMPARE(w.trayIcon->contextMenu(), w.pupMenuMain);
  }

  void withoutTrayTheWindowIsShownAndMinimisedInsteadOfHidden() {
    testHooks().tray = false;
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    QVERIFY(!w.hasTray());
    QVERIFY(w.isVisible());
    // N10 hides the window when there is an icon to bring it back. Without one it is only
    // minimised, so that the user can still reach it.
    w.N10->trigger();
    QVERIFY(w.isMinimized());
  }

  void aTrayThatAppearsLaterTakesTheWindowBehindItsIcon() {
    testHooks().tray = false;
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    QVERIFY(w.isVisible());
    // No tray yet: the retry must change nothing, so it can be repeated until one turns up.
    w.retryTray();
    QVERIFY(!w.hasTray());
    QVERIFY(w.isVisible());
    testHooks().tray = true;
    w.retryTray();
    QVERIFY(w.hasTray());
    QVERIFY(!w.isVisible());
    w.trayLeftClick();
    QVERIFY(w.isVisible());

    // A window the user already works in stays where it is.
    testHooks().tray = false;
    // A second window over the same port, again built without a tray. The click goes to the
    // viewport because that is where a list receives its mouse events, and it counts as use, so
    // the coming icon must not hide this window.
    TfmZapaslon busy(port);
    QTest::mouseClick(busy.lbxChangedFiles->viewport(), Qt::LeftButton);
    testHooks().tray = true;
    busy.retryTray();
    QVERIFY(busy.hasTray());
    QVERIFY(busy.isVisible());
  }

  // A port without stored settings means a first start. Building the window is enough to write the
  // defaults and make the autostart entry; nothing has to be clicked.
  void firstStartWritesDefaultSettingsAndAutostart() {
    MemoryPort port;
    TfmZapaslon w(port);
    QVERIFY(port.storedSettings.has_value());
    QCOMPARE(*port.storedSettings, zapaslon::core::TSettings{});
    QVERIFY(port.autoRunEntry);
  }

  void rectangleOffEveryScreenFallsBackToTheDesignPosition() {
    MemoryPort port;
    port.storedSettings = settingsWith(false, true);  // the defaults
    port.storedSettings->MainLeft = -50000;
    port.storedSettings->MainTop = 40000;
    TfmZapaslon w(port);
    QCOMPARE(w.pos(), QPoint(228, 128));
  }

  void trayLeftClickShowsTheWindowWithTheNotCheckedLine() {
    MemoryPort port;
    fillWorld(port);
    port.storedSettings = settingsWith(false, true);
    TfmZapaslon w(port);
    QVERIFY(!w.isVisible());
    // Two checks, with and without differences, so that the list holds a result before the click
    // on the icon has to throw it away.
    w.BitBtn2->click();
    port.differences.clear();
    w.BitBtn2->click();
    QCOMPARE(w.lbxChangedFiles->count(), 2);  // the unavailable line and "no changes"
    w.trayLeftClick();
    QVERIFY(w.isVisible());
    QCOMPARE(lines(w.lbxChangedFiles), QStringList{u8(text::kNotChecked)});
  }

  void closeBoxHidesAndTheProgramGoesOn() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
    w.show();
    // close() returns false because the window refuses the close event and hides; leaving the
    // program is a matter for the exit commands, so no check and no exit signal follow.
    QVERIFY(!w.close());
    QVERIFY(!w.isVisible());
    QVERIFY(w.trayIcon != nullptr);
    QCOMPARE(exits.count(), 0);
    QCOMPARE(port.checkCount, 0);
  }

  void storedRectangleIsUsedAtTheNextStart() {
    MemoryPort port;
    fillWorld(port);
    port.storedSettings = settingsWith(false, false);
    {
      // The inner scope destroys this window before the next is built, so the second can know the
      // rectangle only from the port.
      TfmZapaslon w(port);
      QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
      w.show();
      w.move(301, 203);
      w.resize(611, 522);
      // The close check is off, so this leaves at once, storing the rectangle and removing the
      // tray icon.
      w.N2->trigger();
      QCOMPARE(exits.count(), 1);
      QVERIFY(w.trayIcon == nullptr);
    }
    QCOMPARE(port.storedSettings->MainLeft, 301);
    QCOMPARE(port.storedSettings->MainTop, 203);
    QCOMPARE(port.storedSettings->MainWidth, 611);
    QCOMPARE(port.storedSettings->MainHeight, 522);
    TfmZapaslon again(port);
    QCOMPARE(again.pos(), QPoint(301, 203));
    QCOMPARE(again.size(), QSize(611, 522));
  }

  void actionsGoToTheRecordsPastTheUnavailableLines() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    w.BitBtn2->click();
    QCOMPARE(w.lbxChangedFiles->count(), 4);
    QCOMPARE(w.recordOfLine(0), -1);
    QCOMPARE(w.recordOfLine(2), 1);

    // The second change line, through the context menu.
    w.lbxChangedFiles->setCurrentRow(2);
    // popup() returns at once, unlike exec(), so the item can be checked and triggered while the
    // menu is open.
    w.PopupMenu1->popup(QPoint(0, 0));
    QVERIFY(w.ppmDoNot->isEnabled());
    w.ppmDoNot->trigger();
    w.PopupMenu1->hide();
    QCOMPARE(port.records()[0].Action, zapaslon::core::caReplace);
    QCOMPARE(port.records()[1].Action, zapaslon::core::caNothing);
    QCOMPARE(port.records()[2].Action, zapaslon::core::caRestore);
    QCOMPARE(w.lbxChangedFiles->item(2)->text(), QStringLiteral("/data/Docs/b.txt : создан! - ничего не делать..."));
    // An action clears the selection, so each further action needs lines selected anew.
    QVERIFY(selectedRows(w.lbxChangedFiles).isEmpty());

    // The unavailable line shows no record: nothing changes.
    w.lbxChangedFiles->setCurrentRow(0);
    w.ppmSeparate->trigger();
    QCOMPARE(port.records()[0].Action, zapaslon::core::caReplace);
    QCOMPARE(port.records()[1].Action, zapaslon::core::caNothing);
    QCOMPARE(port.records()[2].Action, zapaslon::core::caRestore);

    // Two lines at once, through the main menu twin.
    w.lbxChangedFiles->item(1)->setSelected(true);
    w.lbxChangedFiles->item(3)->setSelected(true);
    w.mmSeparate->trigger();
    QCOMPARE(port.records()[0].Action, zapaslon::core::caSeparate);
    QCOMPARE(port.records()[1].Action, zapaslon::core::caNothing);
    QCOMPARE(port.records()[2].Action, zapaslon::core::caSeparate);
  }

  void actionItemsAreDisabledWhenNothingIsListed() {
    MemoryPort port;
    port.listExists = true;
    port.dirs = {"/data/Docs"};
    TfmZapaslon w(port);
    w.show();
    w.BitBtn2->click();
    QCOMPARE(lines(w.lbxChangedFiles), QStringList{QStringLiteral("Изменений нет...")});
    // A selected line is not enough: this one reports that there are no changes and has no record
    // behind it.
    w.lbxChangedFiles->setCurrentRow(0);

    w.N3->popup(QPoint(0, 0));
    for (QAction* a : {w.mmSelectAll, w.mmReplace, w.mmRestore, w.mmAddToArchive, w.mmSeparate, w.mmDoNot})
      QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(w.N7->isEnabled());
    QVERIFY(w.mmDifResore->isEnabled());
    w.N3->hide();

    w.PopupMenu1->popup(QPoint(0, 0));
    // actions() includes the separator, so it has to be disabled, and later enabled, along with
    // the real items.
    for (QAction* a : w.PopupMenu1->actions()) QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    w.PopupMenu1->hide();

    // With changes listed the same menus enable their items.
    fillWorld(port);
    w.BitBtn2->click();
    w.lbxChangedFiles->setCurrentRow(1);
    w.N3->popup(QPoint(0, 0));
    QVERIFY(w.mmReplace->isEnabled());
    w.N3->hide();
    w.PopupMenu1->popup(QPoint(0, 0));
    for (QAction* a : w.PopupMenu1->actions()) QVERIFY(a->isEnabled());
    w.PopupMenu1->hide();
  }

  void selectAllFromTheMainMenuSelectsEveryLine() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    w.BitBtn2->click();
    w.mmSelectAll->trigger();
    // Row 0 is selected too, although the unavailable line has no record.
    QCOMPARE(selectedRows(w.lbxChangedFiles), (QList<int>{0, 1, 2, 3}));
  }

  void statusLinePerPage() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    w.BitBtn2->click();
    struct Case {
      QWidget* page;
      const char* status;
    };
    // The window starts on tsCheck, and choosing the current page again would signal nothing, so
    // that page comes last, after the others have been visited.
    for (Case c : {Case{w.tsDirectories, text::kHintDirectories}, Case{w.tsAdd, text::kHintAdd},
                   Case{w.tsCheck, text::kHintChanges}}) {
      w.PageControl1->setCurrentWidget(c.page);
      QCOMPARE(w.lbStatus->text(), u8(c.status));
    }
    QCOMPARE(listColour(w), kRed);
    // Changes only the port. The check then reports kDone, and the hint for an empty result
    // appears once the page is left and entered again.
    port.differences.clear();
    w.N7->trigger();
    QCOMPARE(w.lbStatus->text(), u8(text::kDone));
    w.PageControl1->setCurrentWidget(w.tsDirectories);
    w.PageControl1->setCurrentWidget(w.tsCheck);
    QCOMPARE(w.lbStatus->text(), u8(text::kHintCheck));
    QCOMPARE(listColour(w), kBlack);
  }

  void executeRunsTheManualActionRun() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    w.BitBtn2->click();
    w.lbxChangedFiles->setCurrentRow(1);
    // Row 1 is record 0, a.txt; the other two keep their proposed actions and are carried out,
    // which leaves one record.
    w.ppmDoNot->trigger();
    w.bbOk->click();
    QCOMPARE(port.applyModes, std::vector<bool>{false});
    QCOMPARE(port.changeCount(), size_t{1});  // the record set to do nothing stays
    QCOMPARE(w.lbStatus->text(), u8(text::kDone));
    QCOMPARE(listColour(w), kRed);
    QCOMPARE(w.ProgressBar1->value(), 0);
    w.lbxChangedFiles->setCurrentRow(1);
    w.ppmReplace->trigger();
    w.bbOk->click();
    QCOMPARE(port.changeCount(), size_t{0});
    QCOMPARE(w.lbStatus->text(), u8(text::kHintCheck));
    QCOMPARE(listColour(w), kBlack);
  }

  void removingARegisteredDirectory() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    QCOMPARE(w.lbxBackUpDir->count(), 2);
    // No row is chosen yet, so neither the button nor the menu item may remove anything.
    w.bbRecover->click();
    w.ppmDelBackUpIniItem->trigger();
    QVERIFY(port.removedIndices.empty());
    QCOMPARE(w.lbxBackUpDir->count(), 2);
    w.lbxBackUpDir->setCurrentRow(1);
    w.bbRecover->click();
    QCOMPARE(port.removedIndices, std::vector<size_t>{1});
    QCOMPARE(lines(w.lbxBackUpDir), QStringList{QStringLiteral("/data/Docs")});
  }

  void addingRefusesTheRootAndRegistersADirectory() {
    QTemporaryDir dir;
    MemoryPort port;
    TfmZapaslon w(port);
    // The refusal shows a text and must come before the port is asked, so addedDirs stays empty.
    w.DirectoryListBox1->setDirectory(QStringLiteral("/"));
    w.BitBtn3->click();
    QCOMPARE(testHooks().shownTexts, QStringList{u8(text::kRootRefused)});
    QVERIFY(port.addedDirs.empty());

    w.DirectoryListBox1->setDirectory(dir.path());
    QCOMPARE(w.lbStatus->text(), u8(text::kDirChosen) + dir.path());
    w.BitBtn3->click();
    QCOMPARE(port.addedDirs, std::vector<std::string>{dir.path().toStdString()});
    QCOMPARE(lines(w.lbxBackUpDir), QStringList{dir.path()});
    QCOMPARE(w.lbStatus->text(), u8(text::kDone));
  }

  void stopDuringTheCheckLeavesAPartialListMarkedAsStopped() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    // click() runs the stop at once, inside the check. Of three differences only the first reaches
    // the list, which is red just as after a full check with changes.
    port.duringCheck = [&] { w.bbStop->click(); };  // after the first difference
    w.BitBtn2->click();
    QCOMPARE(lines(w.lbxChangedFiles),
             (QStringList{QStringLiteral("Директория \"/media/usb/Photos\" не доступна ..."),
                          QStringLiteral("/data/Docs/a.txt : изменен! - заменить в архиве...")}));
    QCOMPARE(listColour(w), kRed);
    QCOMPARE(w.lbStatus->text(), u8(text::kStopped));
  }

  void addingPageListsHiddenFoldersAndAddsTheHighlightedOne() {
    QTemporaryDir dir;
    for (const char* name : {".config", "Alpha", "beta", "Beta2"}) QVERIFY(QDir(dir.path()).mkdir(name));
    MemoryPort port;
    TfmZapaslon w(port);
    w.show();
    w.PageControl1->setCurrentWidget(w.tsAdd);
    DirectoryListBox* list = w.DirectoryListBox1;
    list->setDirectory(dir.path());
    QStringList names;
    // Trimmed, so that blanks around a name do not matter; rows are later looked up by name,
    // because the list may hold more than these four folders.
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text().trimmed();
    for (const char* name : {".config", "Alpha", "beta", "Beta2"}) QVERIFY2(names.contains(name), qPrintable(names.join('|')));
    auto rowOf = [&](const QString& name) { return int(names.indexOf(name)); };

    // A click highlights: that is the folder the status line names and
    // "Добавить" adds.
    QListWidgetItem* config = list->item(rowOf(".config"));
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport; it needs the
    // page shown, or the row would have no proper place.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(config).center());
    QCOMPARE(list->currentItem(), config);
    QCOMPARE(w.lbStatus->text(), u8(text::kDirChosen) + dir.path() + "/.config");
    w.BitBtn3->click();
    QCOMPARE(port.addedDirs, std::vector<std::string>{(dir.path() + "/.config").toStdString()});
    QCOMPARE(list->directory(), dir.path());

    // Typing selects by name, ignoring case; typing on steps through.
    list->setFocus();
    QTest::keyClicks(list, "be");
    QCOMPARE(list->currentRow(), rowOf("beta"));
    // Keys typed quickly add up to one search text. Waiting longer than the input interval starts
    // a new one; otherwise the search would be for bebeta2, which no folder matches.
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(list, "beta2");
    QCOMPARE(list->currentRow(), rowOf("Beta2"));
    QCOMPARE(w.lbStatus->text(), u8(text::kDirChosen) + dir.path() + "/Beta2");

    // Enter opens the highlighted folder.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(list->directory(), dir.path() + "/Beta2");
    QCOMPARE(w.lbStatus->text(), u8(text::kDirChosen) + dir.path() + "/Beta2");
  }

  void selectiveRestoreTakesBothDialogs() {
    MemoryPort port;
    TfmZapaslon w(port);
    // Answers the two dialogs in turn: the first is the archive file to open, the second the place
    // to save to.
    testHooks().files = {QStringLiteral("/opt/zapaslon/BackUp/Docs/Root_/data/Docs/report.doc.zbak"),
                         QStringLiteral("/tmp/elsewhere/report-old.doc")};
    w.mmDifResore->trigger();
    // One start path for each dialog. The save dialog is offered the name without folder and
    // .zbak: report.doc.zbak becomes report.doc.
    QCOMPARE(testHooks().dialogPaths,
             (QStringList{QStringLiteral("/opt/zapaslon/BackUp/"), QStringLiteral("report.doc")}));
    QCOMPARE(port.restores.size(), size_t{1});
    QCOMPARE(port.restores[0].second, std::string("/tmp/elsewhere/report-old.doc"));
    QCOMPARE(w.lbStatus->text(), u8(text::kDone));

    // Cancelled in the save dialog: nothing restored, the status text stays.
    testHooks().files = {QStringLiteral("/x/notes")};
    w.mmDifResore->trigger();
    QCOMPARE(testHooks().dialogPaths.last(), QString());
    QCOMPARE(port.restores.size(), size_t{1});
    // This text is set before the save dialog opens, so it remains when the user backs out.
    QCOMPARE(w.lbStatus->text(), QStringLiteral("Восстанавливаю из архива файл /x/notes..."));
  }

  void readMeOpensTheGuideBesideTheProgram() {
    MemoryPort port;
    TfmZapaslon w(port);
    const QString guide = QCoreApplication::applicationDirPath() + QStringLiteral("/ReadMe.txt");
    QFile::remove(guide);
    w.ReadMe1->trigger();  // missing: nothing opened, nothing said
    QVERIFY(testHooks().openedUrls.isEmpty());
    QVERIFY(testHooks().shownTexts.isEmpty());
    QFile file(guide);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    w.ReadMe1->trigger();
    // Removed before the comparison, because a failing QCOMPARE returns from the function and
    // would leave the file behind.
    QFile::remove(guide);
    QCOMPARE(testHooks().openedUrls, QStringList{QUrl::fromLocalFile(guide).toString()});
  }

  // answer is the reply to the question: true is OK and means to stay, so allowed is its opposite
  // where the question is asked. A clean check counts 1; one that finds changes is followed by the
  // automatic run and a second check, hence 2.
  void closeQuery_data() {
    QTest::addColumn<bool>("checkOnClose");
    QTest::addColumn<bool>("autoReplace");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("checks");
    QTest::addColumn<bool>("asked");
    QTest::newRow("check on close off: closes at once") << false << false << true << false << true << 0 << false;
    QTest::newRow("clean check: closes without asking") << true << false << false << false << true << 1 << false;
    QTest::newRow("automatic actions handle everything") << true << true << true << false << true << 2 << false;
    QTest::newRow("changes remain, OK: stays open") << true << false << true << true << false << 2 << true;
    QTest::newRow("changes remain, Cancel: closes") << true << false << true << false << true << 2 << true;
  }

  void closeQuery() {
    QFETCH(bool, checkOnClose);
    QFETCH(bool, autoReplace);
    QFETCH(bool, changes);
    QFETCH(bool, answer);
    QFETCH(bool, allowed);
    MemoryPort port;
    port.listExists = true;
    port.dirs = {"/data/Docs"};
    // Both are changed files, so AutoReplace alone can deal with everything.
    if (changes) port.differences = {{"/data/Docs/a.txt", zapaslon::core::ckChanged}, {"/data/Docs/b.txt", zapaslon::core::ckChanged}};
    zapaslon::core::TSettings s = settingsWith(false, checkOnClose);
    s.AutoReplace = autoReplace;
    port.storedSettings = s;
    TfmZapaslon w(port);
    QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
    w.show();
    // Starts on another page so that a refused close can be seen to turn to tsCheck.
    w.PageControl1->setCurrentWidget(w.tsDirectories);
    QStringList headlines;
    QList<bool> warningShown;
    // The warning window is gone again once the close is decided, so its state is collected from
    // inside the checks and judged afterwards.
    port.duringCheck = [&] {
      warningShown << w.fmWarning->isVisible();
      headlines << w.fmWarning->lbWarning->text();
    };
    testHooks().answers = {answer};

    w.N2->trigger();

    QCOMPARE(exits.count(), allowed ? 1 : 0);
    QTEST(port.checkCount, "checks");
    QTEST(!testHooks().shownTexts.isEmpty(), "asked");
    if (!testHooks().shownTexts.isEmpty()) QCOMPARE(testHooks().shownTexts.first(), u8(text::kCloseQuestion));
    QVERIFY(!w.fmWarning->isVisible());
    for (bool shown : warningShown) QVERIFY(shown);
    // With the close check off the callback never runs, and first() on an empty list would fail.
    if (checkOnClose) {
      QCOMPARE(headlines.first(), u8(text::kWarningClosing));
      QVERIFY(port.warningCounters());
    }
    if (changes && checkOnClose) {
      // The headline begins as the closing text and has become the count by the last call: 2 for
      // a.txt and b.txt.
      QCOMPARE(headlines.last(), QStringLiteral("Изменений 2"));
      QCOMPARE(w.fmWarning->lbWarning->palette().color(QPalette::WindowText), kRed);
    }
    if (!allowed) {
      QVERIFY(w.isVisible());
      QCOMPARE(w.PageControl1->currentWidget(), w.tsCheck);
      QCOMPARE(listColour(w), kRed);
      QCOMPARE(w.lbxChangedFiles->count(), 2);
      QVERIFY(w.trayIcon != nullptr);
    } else {
      QVERIFY(w.trayIcon == nullptr);
    }
  }

  void commandsButStopAreDisabledWhileAnOperationRuns() {
    MemoryPort port;
    fillWorld(port);
    TfmZapaslon w(port);
    QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
    bool checked = false;
    port.duringCheck = [&] {
      // Set first, because a failing QVERIFY leaves only the lambda; the flag shows afterwards
      // that the callback ran.
      checked = true;
      QVERIFY(w.busy());
      for (QWidget* b : {static_cast<QWidget*>(w.BitBtn2), static_cast<QWidget*>(w.bbOk),
                         static_cast<QWidget*>(w.BitBtn3), static_cast<QWidget*>(w.bbRecover)})
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
      for (QAction* a : {w.N2, w.N7, w.N9, w.mmProperties, w.mmDifResore, w.N6, w.ppmReplace})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
      QVERIFY(w.bbStop->isEnabled());
      w.bbStop->click();
      QVERIFY(port.stopRequested());
      // A command given now does not start a second operation.
      w.N2->trigger();
      // Called directly as well: a disabled action ignores trigger(), while this call gets past
      // the menu and must be refused by the window itself.
      w.exitCommand();
      QCOMPARE(exits.count(), 0);
    };
    w.BitBtn2->click();
    QVERIFY(checked);
    QVERIFY(!w.busy());
    QVERIFY(w.BitBtn2->isEnabled());
    QVERIFY(w.N2->isEnabled());
    QCOMPARE(port.checkCount, 1);
  }

  void terminationWhileBusyWaitsForTheOperation() {
    MemoryPort port;
    fillWorld(port);
    port.storedSettings = settingsWith(false, true);
    TfmZapaslon w(port);
    QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
    int checksAtSignal = -1;
    port.duringCheck = [&] {
      // The shutdown check runs this callback too, so the request is made only the first time.
      if (checksAtSignal >= 0) return;
      checksAtSignal = port.checkCount;
      w.terminationRequested();
      QCOMPARE(exits.count(), 0);
      QVERIFY(port.stopRequested());
    };
    w.BitBtn2->click();
    // The exit may come only through the event loop, so the test waits for it.
    QTRY_COMPARE(exits.count(), 1);
    // The shutdown check ran after the operation, without the question.
    QVERIFY(port.checkCount > checksAtSignal);
    QVERIFY(testHooks().shownTexts.isEmpty());
  }

  void terminationClosesAWaitingDialogFirst() {
    MemoryPort port;
    port.storedSettings = settingsWith(false, false);
    TfmZapaslon w(port);
    QSignalSpy exits(&w, &TfmZapaslon::exitRequested);
    // Queued before trigger(), which blocks until the dialog is closed. Here
    // terminationRequested() has to close it; no button is clicked.
    QTimer::singleShot(0, &w, [&] {
      QVERIFY(w.fmProperies->isVisible());
      w.terminationRequested();
    });
    w.mmProperties->trigger();  // returns when the dialog is closed
    QVERIFY(!w.fmProperies->isVisible());
    QTRY_COMPARE(exits.count(), 1);
  }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
