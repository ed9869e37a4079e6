// The main window: three pages (check, add, registered directories), the
// main menu, the context menus of the two lists and of the tray icon, the
// status line and the progress bar. It owns the other three windows, runs
// the start-up sequence when it is created, hides instead of closing, and
// runs the close query when the program is to end.
//
// The window drives the core through its CorePort and is the core's
// observer itself. Every operation runs on this thread and lets the window
// process its events through the observer's pump; while one runs, every
// command but "Стоп" is disabled, so no operation enters another.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>

#include "app/core_port.h"
#include "core/observer.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSessionManager;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QWidget;

namespace zapaslon::app {

class DirectoryListBox;
class DriveComboBox;
class TAboutBox;
class TfmJournal;
class TfmProperies;
class TfmWarning;

class TfmZapaslon : public QMainWindow, public core::Observer {
  Q_OBJECT
 public:
  // Builds the window and runs FormCreate; then creates the About box, the
  // settings dialog and the shutdown window, in that order.
  explicit TfmZapaslon(CorePort& port, QWidget* parent = nullptr);
  ~TfmZapaslon() override;

  // ---- Controls, by their names ----
  QLabel* lbStatus;
  QProgressBar* ProgressBar1;
  QTabWidget* PageControl1;
  QWidget* tsCheck;
  QLabel* Label6;
  QListWidget* lbxChangedFiles;
  QPushButton* BitBtn2;
  QPushButton* bbOk;
  QLabel* Label4;
  QLabel* Label2;
  QLabel* lbDir;
  QLabel* Label3;
  QLabel* lbFiles;
  QWidget* tsAdd;
  QLabel* Label7;
  DriveComboBox* DriveComboBox1;
  DirectoryListBox* DirectoryListBox1;
  QPushButton* BitBtn3;
  QPushButton* bbStop;
  QWidget* tsDirectories;
  QLabel* Label5;
  QListWidget* lbxBackUpDir;
  QPushButton* bbRecover;
  QPushButton* bbRestoreTo;  // "Восстановить в…" of the selected directory

  QMenu* menuFile;
  QAction* N10;
  QAction* N2;
  QMenu* N3;
  QAction* N7;
  QAction* mmSelectAll;
  QAction* mmReplace;
  QAction* mmRestore;
  QAction* mmAddToArchive;
  QAction* mmSeparate;
  QAction* mmDoNot;
  QAction* mmDifResore;
  QAction* mmJournal;
  QAction* mmVerify;
  QMenu* menuProperties;
  QAction* mmProperties;
  QMenu* menuHelp;
  QAction* ReadMe1;
  QAction* N6;

  QMenu* PopupMenu1;
  QAction* ppmReplace;
  QAction* pmmRestore;
  QAction* ppmSave;
  QAction* ppmSeparate;
  QAction* ppmDoNot;
  QAction* ppmSeparator;
  QAction* ppmSelectAll;
  QMenu* PopupMenu2;
  QAction* ppmDelBackUpIniItem;
  QAction* ppmRestoreTo;
  QMenu* pupMenuMain;
  QAction* N9;

  QSystemTrayIcon* trayIcon = nullptr;  // none without a notification area

  TAboutBox* AboutBox = nullptr;
  TfmProperies* fmProperies = nullptr;
  TfmWarning* fmWarning = nullptr;
  TfmJournal* fmJournal = nullptr;

  // ---- Commands ----
  void BitBtn2Click();            // "Проверить изменения" button
  void N7Click();                 // "Проверить изменения" menu item
  void bbOkClick();               // "Выполнить"
  void setActionOnSelection(core::TChangeAction action);
  void selectAllChanges();
  void BitBtn3Click();            // "Добавить"
  void bbStopClick();             // "Стоп"
  void removeSelectedBackUpDir(); // "Удалить директорию", "удалить из списка"
  // "Восстановить в…", "восстановить в…": the selected directory's stored
  // files into a folder the user chooses.
  void restoreSelectedBackUpDirTo();
  void mmDifResoreClick();        // "Выборочное восстановление"
  void mmJournalClick();          // "Журнал...": the journal window
  void mmVerifyClick();           // "Проверить целостность архива"
  void mmPropertiesClick();
  void ReadMe1Click();
  void N6Click();
  void hideMain();                // "Скрыть", the close box
  void exitCommand();             // "Выход", "выход"

  // The tray icon was clicked with the left button.
  void trayLeftClick();
  // Another start of the program asked for the window: it comes up.
  void raiseFromAnotherStart();

  // The tray icon's tool tip: the time of the last check and the number of
  // changes waiting.
  QString trayToolTip() const;

  // The close query: true when the program may end. With askQuestion off
  // (the end of the session without interaction, a termination signal) the
  // remaining changes are not asked about.
  bool FormCloseQuery(bool askQuestion = true);
  // After the close query allowed closing: stores the window rectangle and
  // removes the tray icon.
  void FormClose();

  // The session is ending (Qt session management).
  void commitData(QSessionManager& manager);
  // SIGTERM or SIGHUP: the shutdown check without the question, then exit.
  void terminationRequested();

  // Looks for the notification area again (a program without one does so
  // for a minute after its start).
  void retryTray();

  bool busy() const { return busy_; }
  bool hasTray() const { return trayIcon != nullptr; }
  // The record shown by a line of the change list, or -1.
  int recordOfLine(int line) const;

  // ---- core::Observer ----
  void status(std::string_view text) override;
  void dirCount(int64_t count) override;
  void fileCount(int64_t count) override;
  void warningChangeFiles(int64_t count) override;
  void warningFileList(int64_t count) override;
  void progressMaximum(int64_t maximum) override;
  void progressPosition(int64_t position) override;
  void changeList(const std::vector<std::string>& lines) override;
  void changeListRed(bool red) override;
  void backUpDirList(const std::vector<std::string>& dirs) override;
  core::MessageResult messageBox(std::string_view text, core::MessageButtons buttons) override;
  void failures(const std::vector<core::FailedFile>& list) override;
  void pump() override;

 signals:
  // The program is to end now (the close query allowed it).
  void exitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  void buildMenus();
  void FormCreate();
  void createTrayIcon();
  void PageControl1Change();
  void setListRed(bool red);
  void setStatus(const QString& text);
  void fillBackUpDirs(const std::vector<std::string>& dirs);
  void PopupMenu1Popup();
  void archiveMenuPopup();
  void applyEnablingRules();
  void setBusy(bool busy);
  // Runs one operation with every other command disabled; false when one
  // is running already.
  bool runOperation(const std::function<void()>& operation);
  void finishPendingTermination();
  // A message behind the tray icon (a desktop notification).
  void notify(const QString& message);
  // The notifications an automatic run (at start or close) calls for: its
  // failures, the unavailable directories or store, and (at start) the
  // changes it left.
  void notifyAfterAutomaticRun(bool atStart);
  void updateToolTip();
  // The failures of the operation that just ended, as a details box.
  void showFailures();

  CorePort& port_;
  bool busy_ = false;
  bool pendingTermination_ = false;
  bool sessionChecked_ = false;
  bool shownForLackOfTray_ = false;
  bool userTouched_ = false;
  int trayRetries_ = 0;
  QTimer* trayRetryTimer_ = nullptr;
  QElapsedTimer pumpTimer_;
  QDateTime lastCheck_;                      // the start of the last check
  std::vector<core::FailedFile> failures_;   // of the operation in hand
  bool quietFailures_ = false;               // an automatic run or the verification lists them itself
  QList<QAction*> commandActions_;
  QList<QPushButton*> commandButtons_;
};

}  // namespace zapaslon::app
