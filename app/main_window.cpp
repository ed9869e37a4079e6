/*
 * Puts the windows, menus and tray icon in front of a CorePort and serves as its observer. Long
 * commands go through runOperation() into the port, which reports back through the callbacks at
 * the end, and these fill the labels, lists and progress bar. The work runs on the GUI thread
 * while pump() lets events in, so input can arrive in the middle of an operation; busy_ keeps a
 * second one from starting. The close box only hides the window, and the exit command runs the
 * closing check, stores the window's place and then emits exitRequested.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QSessionManager>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/report_texts.h"
#include <limits>

#include "app/about_box.h"
#include "app/app_texts.h"
#include "app/icon.h"
#include "app/journal_window.h"
#include "app/directory_list.h"
#include "app/settings_dialog.h"
#include "app/ui_services.h"
#include "app/warning_window.h"

namespace zapaslon::app {

namespace {

// How often the pump lets the window repaint and take input while a long
// loop runs: often enough to feel live, rare enough that a walk of a
// million files spends its time walking.
constexpr int kPumpIntervalMs = 25;

// How long a program without a notification area keeps looking for one.
constexpr int kTrayRetryIntervalMs = 2000;
// With 2000 ms between attempts the search lasts about one minute.
constexpr int kTrayRetries = 30;

QLabel* label(QWidget* parent, const char* name, const char* caption) {
  auto* l = new QLabel(u8(caption), parent);
  l->setObjectName(name);
  return l;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, QStyle::StandardPixmap glyph) {
  auto* b = new QPushButton(parent->style()->standardIcon(glyph), u8(caption), parent);
  b->setObjectName(name);
  return b;
}

QAction* action(QMenu* menu, const char* name, const char* caption) {
  QAction* a = menu->addAction(u8(caption));
  a->setObjectName(name);
  return a;
}

// Qt's progress bar counts in int: a negative value becomes 0 and anything above 2147483647
// becomes that limit.
int clampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, 0, std::numeric_limits<int>::max()));
}

// File names go through QFile's decoding here and its encoding in toPath(), so that a name shown
// or picked in a dialog leads back to the bytes the file system uses. Captions and other texts are
// converted separately.
QString fromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// A filter of the form "Name|pattern|Name|pattern" as a Qt file dialog
// takes it: "Name (pattern);;Name (pattern)", "*.*" meaning every file.
QString qtFilter(const std::string& filter) {
  const QStringList parts = u8(filter).split('|');
  QStringList entries;
  // Takes the parts in pairs, and a last name without a pattern is dropped.
  // "Text|*.txt;*.md|All|*.*" gives "Text (*.txt *.md);;All (*)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts[i + 1];
    if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
    entries << parts[i] + QStringLiteral(" (") + pattern.replace(';', ' ') + ')';
  }
  return entries.join(QStringLiteral(";;"));
}

// The core writes line breaks as CR LF; a label wants LF alone.
QString boxText(const std::string& text) { return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
std::string toPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

TfmZapaslon::TfmZapaslon(CorePort& port, QWidget* parent) : QMainWindow(parent), port_(port) {
  buildWindow();
  buildMenus();
  // The callbacks write straight into the widgets, so the window and menus must be built before
  // the port gets its observer. FormCreate() comes after, because its start-up check already
  // reports through it.
  port_.setObserver(this);
  FormCreate();
  AboutBox = new TAboutBox(this);
  fmProperies = new TfmProperies(port_, this);
  // No parent owns this window, so the destructor deletes it. It is created after the start-up
  // check, which is why the callbacks that fill its counters test the pointer.
  fmWarning = new TfmWarning(nullptr);
  fmJournal = new TfmJournal(this);
  // Without a notification area the window is the only way to reach the
  // program, so it is shown at start. A program started at logon often
  // comes up before the desktop's panel: for a while it keeps looking for
  // the notification area and moves behind its icon once there is one.
  if (!hasTray()) {
    // FormCreate() may have shown the window already because of changes found. It then has its own
    // reason to stay up, and retryTray() must not hide it.
    shownForLackOfTray_ = !isVisible();
    show();
    trayRetries_ = kTrayRetries;
    trayRetryTimer_ = new QTimer(this);
    trayRetryTimer_->setInterval(kTrayRetryIntervalMs);
    connect(trayRetryTimer_, &QTimer::timeout, this, [this] { retryTray(); });
    trayRetryTimer_->start();
    // A filter on the application sees the events of every widget, so a click on a child counts as
    // well. It stays only while the search for a notification area goes on.
    QApplication::instance()->installEventFilter(this);
  }
}

bool TfmZapaslon::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) {
    // Dialogs are windows of their own, so input in them does not count as work in this one. The
    // event is only observed and goes on to its receiver.
    if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == this) userTouched_ = true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfmZapaslon::retryTray() {
  auto stopLooking = [this] {
    if (trayRetryTimer_) trayRetryTimer_->stop();
    QApplication::instance()->removeEventFilter(this);
  };
  // Starting from 30, the counter allows 30 attempts and reaches -1 on the 31st tick, which ends
  // the search. The event filter goes together with the timer, since userTouched_ matters only
  // while the window may still be hidden.
  if (hasTray() || --trayRetries_ < 0) {
    stopLooking();
    return;
  }
  createTrayIcon();
  // No icon came of this attempt; the timer goes on and tries again.
  if (!hasTray()) return;
  stopLooking();
  // The window that was up only because there was no icon goes behind it,
  // unless the user has started working in it. (Changing the flags of a
  // window hides it.)
  const bool keep = isVisible() && !(shownForLackOfTray_ && !busy_ && !userTouched_);
  // The minimise button serves hideMain() when there is no icon, so it goes now. Visibility had to
  // be read into keep beforehand, because changing the flag hides the window.
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  if (keep) show(); else hide();
}

TfmZapaslon::~TfmZapaslon() {
  // Detaches first, so that the port cannot call into a window that is being taken apart. The port
  // must outlive the window, which main() ensures by creating it earlier.
  port_.setObserver(nullptr);
  delete fmWarning;
}

void TfmZapaslon::buildWindow() {
  setObjectName("fmZapaslon");
  setWindowTitle(u8(text::kMainCaption));
  setWindowIcon(programIcon());
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (!trayAvailable()) flags |= Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);

  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName("PageControl1");
  // All three tabs stay readable: the window keeps the width they need.
  PageControl1->setUsesScrollButtons(false);

  // Page "Проверка архива".
  tsCheck = new QWidget(PageControl1);
  tsCheck->setObjectName("tsCheck");
  Label6 = label(tsCheck, "Label6", text::kCheckResult);
  lbxChangedFiles = new QListWidget(tsCheck);
  lbxChangedFiles->setObjectName("lbxChangedFiles");
  lbxChangedFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbxChangedFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  lbxChangedFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Long lines are not shortened with dots; the horizontal scroll bar reaches their ends, where
  // the name of a file usually stands.
  lbxChangedFiles->setTextElideMode(Qt::ElideNone);
  QFont listFont(QStringLiteral("Times New Roman"));
  listFont.setStyleHint(QFont::Serif);
  listFont.setPointSizeF(font().pointSizeF());
  lbxChangedFiles->setFont(listFont);
  lbxChangedFiles->addItem(u8(text::kNotChecked));
  BitBtn2 = button(tsCheck, "BitBtn2", text::kCheckButton, QStyle::SP_BrowserReload);
  bbOk = button(tsCheck, "bbOk", text::kExecute, QStyle::SP_DialogApplyButton);
  Label4 = label(tsCheck, "Label4", text::kProcessed);
  QFont bold = Label4->font();
  bold.setBold(true);
  Label4->setFont(bold);
  Label2 = label(tsCheck, "Label2", text::kDirectories);
  lbDir = label(tsCheck, "lbDir", "0");
  Label3 = label(tsCheck, "Label3", text::kFiles);
  lbFiles = label(tsCheck, "lbFiles", "0");
  auto* checkButtons = new QHBoxLayout;
  checkButtons->addWidget(BitBtn2);
  checkButtons->addWidget(bbOk);
  auto* countersRow = new QHBoxLayout;
  countersRow->addWidget(Label4);
  countersRow->addSpacing(6);
  countersRow->addWidget(Label2);
  countersRow->addWidget(lbDir);
  countersRow->addSpacing(6);
  countersRow->addWidget(Label3);
  countersRow->addWidget(lbFiles);
  countersRow->addStretch();
  auto* checkLayout = new QVBoxLayout(tsCheck);
  checkLayout->addWidget(Label6);
  checkLayout->addWidget(lbxChangedFiles, 1);
  checkLayout->addLayout(checkButtons);
  checkLayout->addLayout(countersRow);
  PageControl1->addTab(tsCheck, u8(text::kPageCheck));

  // Page "Добавление в архив".
  tsAdd = new QWidget(PageControl1);
  tsAdd->setObjectName("tsAdd");
  Label7 = label(tsAdd, "Label7", text::kDirToArchive);
  DriveComboBox1 = new DriveComboBox(tsAdd);
  DriveComboBox1->setObjectName("DriveComboBox1");
  DirectoryListBox1 = new DirectoryListBox(tsAdd);
  DirectoryListBox1->setObjectName("DirectoryListBox1");
  // Set by hand once, because the connection that keeps the combo box in step is made only further
  // down.
  DriveComboBox1->showDriveOf(DirectoryListBox1->directory());
  BitBtn3 = button(tsAdd, "BitBtn3", text::kAddButton, QStyle::SP_DialogSaveButton);
  bbStop = button(tsAdd, "bbStop", text::kStop, QStyle::SP_BrowserStop);
  auto* addButtons = new QHBoxLayout;
  addButtons->addWidget(BitBtn3);
  addButtons->addWidget(bbStop);
  auto* addLayout = new QVBoxLayout(tsAdd);
  addLayout->addWidget(Label7);
  addLayout->addWidget(DriveComboBox1);
  addLayout->addWidget(DirectoryListBox1, 1);
  addLayout->addLayout(addButtons);
  PageControl1->addTab(tsAdd, u8(text::kPageAdd));

  // Page "Директории  архива".
  tsDirectories = new QWidget(PageControl1);
  tsDirectories->setObjectName("tsDirectories");
  Label5 = label(tsDirectories, "Label5", text::kDirListCaption);
  lbxBackUpDir = new QListWidget(tsDirectories);
  lbxBackUpDir->setObjectName("lbxBackUpDir");
  lbxBackUpDir->setSelectionMode(QAbstractItemView::SingleSelection);
  lbxBackUpDir->setContextMenuPolicy(Qt::CustomContextMenu);
  bbRecover = button(tsDirectories, "bbRecover", text::kRemoveDir, QStyle::SP_TrashIcon);
  bbRestoreTo = button(tsDirectories, "bbRestoreTo", text::kRestoreTo, QStyle::SP_DialogOpenButton);
  auto* dirLayout = new QVBoxLayout(tsDirectories);
  dirLayout->addWidget(Label5);
  dirLayout->addWidget(lbxBackUpDir, 1);
  auto* dirButtons = new QHBoxLayout;
  dirButtons->addStretch(1);
  dirButtons->addWidget(bbRestoreTo);
  dirButtons->addWidget(bbRecover);
  dirButtons->addStretch(1);
  dirLayout->addLayout(dirButtons);
  PageControl1->addTab(tsDirectories, u8(text::kPageDirectories));
  PageControl1->setCurrentWidget(tsCheck);

  lbStatus = new QLabel(central);
  lbStatus->setObjectName("lbStatus");
  lbStatus->setAlignment(Qt::AlignCenter);
  lbStatus->setWordWrap(true);
  lbStatus->setFixedHeight(49);
  lbStatus->setFrameShape(QFrame::StyledPanel);
  lbStatus->setFrameShadow(QFrame::Sunken);
  // The tiny minimum width and the Ignored policy keep the status line out of the window's width:
  // a long path must not push the window wider. The fixed height likewise keeps the lists from
  // jumping when a text wraps.
  lbStatus->setMinimumWidth(1);
  lbStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  ProgressBar1 = new QProgressBar(central);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedHeight(16);

  layout->addWidget(PageControl1, 1);
  layout->addWidget(lbStatus);
  layout->addWidget(ProgressBar1);
  setCentralWidget(central);

  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(bbOk, &QPushButton::clicked, this, [this] { bbOkClick(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(bbStop, &QPushButton::clicked, this, [this] { bbStopClick(); });
  connect(bbRecover, &QPushButton::clicked, this, [this] { removeSelectedBackUpDir(); });
  connect(bbRestoreTo, &QPushButton::clicked, this, [this] { restoreSelectedBackUpDirTo(); });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
  // The list and the combo box follow each other. They do not loop, because showDriveOf() blocks
  // the combo box's signals while it changes the selection.
  connect(DirectoryListBox1, &DirectoryListBox::directoryChanged, this,
          [this](const QString& dir) { DriveComboBox1->showDriveOf(dir); });
  // The highlighted directory is the one "Добавить" adds; the status line
  // names it.
  connect(DirectoryListBox1, &DirectoryListBox::chosenChanged, this,
          [this](const QString& dir) { setStatus(u8(text::kDirChosen) + dir); });
  connect(DriveComboBox1, &DriveComboBox::driveChosen, this,
          [this](const QString& root) { DirectoryListBox1->setDirectory(root); });
  // The popup menu's entries depend on a current row, so they are worked out again whenever it
  // changes.
  connect(lbxChangedFiles, &QListWidget::currentRowChanged, this, [this] { applyEnablingRules(); });

  // The buttons setBusy() switches off. bbStop is left out on purpose: it has to work while an
  // operation runs. A new button that starts a command belongs in this list.
  commandButtons_ = {BitBtn2, bbOk, BitBtn3, bbRecover, bbRestoreTo};
}

void TfmZapaslon::buildMenus() {
  menuBar()->setObjectName("MainMenu1");
  menuFile = menuBar()->addMenu(u8(text::kMenuFile));
  menuFile->setObjectName("menuFile");
  N10 = action(menuFile, "N10", text::kHide);
  N2 = action(menuFile, "N2", text::kExit);

  N3 = menuBar()->addMenu(u8(text::kMenuArchive));
  N3->setObjectName("N3");
  N7 = action(N3, "N7", text::kCheckButton);
  N3->addSeparator();
  mmSelectAll = action(N3, "mmSelectAll", text::kSelectAll);
  N3->addSeparator();
  mmReplace = action(N3, "mmReplace", text::kReplace);
  mmRestore = action(N3, "mmRestore", text::kRestore);
  mmAddToArchive = action(N3, "mmAddToArchive", text::kAddToArchive);
  mmSeparate = action(N3, "mmSeparate", text::kSeparate);
  mmDoNot = action(N3, "mmDoNot", text::kDoNot);
  N3->addSeparator();
  mmDifResore = action(N3, "mmDifResore", text::kSelectiveRestore);
  N3->addSeparator();
  mmJournal = action(N3, "mmJournal", text::kJournalMenu);
  mmVerify = action(N3, "mmVerify", text::kVerifyMenu);

  menuProperties = menuBar()->addMenu(u8(text::kMenuProperties));
  menuProperties->setObjectName("menuProperties");
  mmProperties = action(menuProperties, "mmProperties", text::kProperties);

  menuHelp = menuBar()->addMenu(u8(text::kMenuHelp));
  menuHelp->setObjectName("menuHelp");
  ReadMe1 = action(menuHelp, "ReadMe1", text::kReadMe);
  N6 = action(menuHelp, "N6", text::kAbout);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  ppmReplace = action(PopupMenu1, "ppmReplace", text::kPpmReplace);
  pmmRestore = action(PopupMenu1, "pmmRestore", text::kPpmRestore);
  ppmSave = action(PopupMenu1, "ppmSave", text::kPpmSave);
  ppmSeparate = action(PopupMenu1, "ppmSeparate", text::kPpmSeparate);
  ppmDoNot = action(PopupMenu1, "ppmDoNot", text::kPpmDoNot);
  ppmSeparator = PopupMenu1->addSeparator();
  ppmSelectAll = action(PopupMenu1, "ppmSelectAll", text::kPpmSelectAll);

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  ppmDelBackUpIniItem = action(PopupMenu2, "ppmDelBackUpIniItem", text::kPpmDelBackUpIniItem);
  ppmRestoreTo = action(PopupMenu2, "ppmRestoreTo", text::kPpmRestoreTo);

  pupMenuMain = new QMenu(this);
  pupMenuMain->setObjectName("pupMenuMain");
  N9 = action(pupMenuMain, "N9", text::kTrayExit);

  // Makes the handler for one action code. The code is copied into the handler, since the loop
  // variable is gone by the time a menu entry is chosen. Each action has two entries, one in the
  // menu bar and one in the popup menu.
  auto setter = [this](core::TChangeAction a) { return [this, a] { setActionOnSelection(a); }; };
  for (auto [item, twin, a] : {std::tuple{mmReplace, ppmReplace, core::caReplace},
                               std::tuple{mmRestore, pmmRestore, core::caRestore},
                               std::tuple{mmAddToArchive, ppmSave, core::caAdd},
                               std::tuple{mmSeparate, ppmSeparate, core::caSeparate},
                               std::tuple{mmDoNot, ppmDoNot, core::caNothing}}) {
    connect(item, &QAction::triggered, this, setter(a));
    connect(twin, &QAction::triggered, this, setter(a));
  }
  connect(mmSelectAll, &QAction::triggered, this, [this] { selectAllChanges(); });
  connect(ppmSelectAll, &QAction::triggered, this, [this] { selectAllChanges(); });
  connect(N7, &QAction::triggered, this, [this] { N7Click(); });
  connect(mmDifResore, &QAction::triggered, this, [this] { mmDifResoreClick(); });
  connect(mmJournal, &QAction::triggered, this, [this] { mmJournalClick(); });
  connect(mmVerify, &QAction::triggered, this, [this] { mmVerifyClick(); });
  connect(mmProperties, &QAction::triggered, this, [this] { mmPropertiesClick(); });
  connect(ReadMe1, &QAction::triggered, this, [this] { ReadMe1Click(); });
  connect(N6, &QAction::triggered, this, [this] { N6Click(); });
  connect(N10, &QAction::triggered, this, [this] { hideMain(); });
  connect(N2, &QAction::triggered, this, [this] { exitCommand(); });
  connect(N9, &QAction::triggered, this, [this] { exitCommand(); });
  connect(ppmDelBackUpIniItem, &QAction::triggered, this, [this] { removeSelectedBackUpDir(); });
  connect(ppmRestoreTo, &QAction::triggered, this, [this] { restoreSelectedBackUpDirTo(); });

  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
  connect(N3, &QMenu::aboutToShow, this, [this] { archiveMenuPopup(); });
  // A scroll area gives this position relative to its viewport, not to the widget with its frame,
  // so the viewport has to translate it.
  connect(lbxChangedFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(lbxChangedFiles->viewport()->mapToGlobal(at)); });
  connect(lbxBackUpDir, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(lbxBackUpDir->viewport()->mapToGlobal(at)); });

  // The entries switched off while busy, both exits included, so that the closing check cannot
  // start inside another operation. An entry left out would stay clickable throughout.
  commandActions_ = {N10, N2, N7, mmSelectAll, mmReplace, mmRestore, mmAddToArchive, mmSeparate,
                     mmDoNot, mmDifResore, mmJournal, mmVerify, mmProperties, ReadMe1, N6, ppmReplace, pmmRestore,
                     ppmSave, ppmSeparate, ppmDoNot, ppmSeparator, ppmSelectAll, ppmDelBackUpIniItem, ppmRestoreTo, N9};
}

void TfmZapaslon::createTrayIcon() {
  if (!trayAvailable()) return;
  trayIcon = new QSystemTrayIcon(windowIcon(), this);
  trayIcon->setObjectName("trayIcon");
  trayIcon->setToolTip(trayToolTip());
  trayIcon->setContextMenu(pupMenuMain);
  connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Reacts to the plain click only; the right button opens the context menu set above.
    if (reason == QSystemTrayIcon::Trigger) trayLeftClick();
  });
  trayIcon->show();
}

void TfmZapaslon::FormCreate() {
  createTrayIcon();
  port_.loadSettings();
  const core::TSettings s = port_.settings();
  // A stored size smaller than the contents need is raised in each direction separately: 200 by
  // 600 with a minimum hint of 400 by 300 comes up as 400 by 600.
  resize(QSize(s.MainWidth, s.MainHeight).expandedTo(minimumSizeHint()));
  move(s.MainLeft, s.MainTop);
  // A rectangle stored on a screen that is gone would put the window out of
  // reach; it then comes up at its design position.
  if (!onAnyScreen(QRect(s.MainLeft, s.MainTop, width(), height())))
    move(core::TSettings{}.MainLeft, core::TSettings{}.MainTop);
  setStatus(u8(text::kHintChanges));
  port_.createStoreRoot();
  // A store on a disk that is not plugged in: said at once, whether or not
  // a check runs at start.
  if (!port_.storeAvailable() && !port_.settings().CheckOnRun)
    notify(u8(text::kNotifyUnavailable) + u8(core::texts::kReasonStoreUnavailable));
  port_.setStopRequested(false);
  dirCount(0);
  fileCount(0);
  // Without a list of directories there is nothing to load or check, so start-up ends here with
  // the counters at zero and the menus set to match.
  if (!port_.backUpListExists()) {
    applyEnablingRules();
    return;
  }
  port_.loadBackUpDirs();
  fillBackUpDirs(port_.backUpDirs());
  port_.setWarningCounters(false);
  if (port_.settings().CheckOnRun) {
    // Nobody may be at the screen during this run, so failures must not open a message box.
    // runOperation() tests the flag at its end, so it has to stay set until the call returns.
    quietFailures_ = true;
    runOperation([this] {
      port_.checkChanges();
      port_.applyActions(true);
    });
    quietFailures_ = false;
    // Has to come before show(): the number of changes is announced only while the window is
    // hidden, since a visible window shows the list itself.
    notifyAfterAutomaticRun(true);
    if (port_.changeCount() > 0) show();
  }
  // Moves the chooser to the root. The new current row reaches the status line through
  // chosenChanged, so the hint for the check page must be set after this.
  DirectoryListBox1->setDirectory(QStringLiteral("/"));
  if (port_.changeCount() > 0) {
    setStatus(u8(text::kHintChanges));
    setListRed(true);
    show();
  } else {
    setStatus(u8(text::kHintCheck));
    setListRed(false);
  }
  applyEnablingRules();
  updateToolTip();
}

// ---- The tray's messages and tool tip ----

void TfmZapaslon::notify(const QString& message) {
  if (testHooks().active) testHooks().notifications << u8(text::kBoxTitle) + QStringLiteral(": ") + message;
  if (trayIcon) trayIcon->showMessage(u8(text::kBoxTitle), message, QSystemTrayIcon::Warning);
}

void TfmZapaslon::notifyAfterAutomaticRun(bool atStart) {
  // Up to three separate messages can follow one run: failed files, unavailable places, and
  // changes found at start.
  if (!failures_.empty())
    notify(u8(text::kNotifyFailed) + QString::number(failures_.size()) + u8(text::kNotifyFiles));
  // Emptied here because a caller may still be inside runOperation(), which would otherwise show
  // the same failures again in a message box when it ends.
  failures_.clear();
  // The lines of unavailable directories (or the store) stand first in the
  // change list.
  QStringList unavailable;
  for (int i = 0; i < static_cast<int>(port_.unavailableCount()) && i < lbxChangedFiles->count(); ++i)
    unavailable << lbxChangedFiles->item(i)->text();
  // An absent store without a line of its own in the list is still reported.
  if (!port_.storeAvailable() && unavailable.isEmpty()) unavailable << u8(core::texts::kReasonStoreUnavailable);
  if (!unavailable.isEmpty()) notify(u8(text::kNotifyUnavailable) + unavailable.join('\n'));
  if (atStart && !isVisible() && port_.changeCount() > 0)
    notify(u8(text::kNotifyChanges) + QString::number(port_.changeCount()));
}

QString TfmZapaslon::trayToolTip() const {
  QString tip = u8(text::kTrayTip) + '\n';
  // lastCheck_ is set by status() when a check begins, so the time shown is that of its start. It
  // is invalid until the first one in this run of the program.
  tip += lastCheck_.isValid() ? u8(text::kTipLastCheck) + lastCheck_.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                              : u8(text::kTipNotChecked);
  tip += '\n' + u8(text::kTipChanges) + QString::number(port_.changeCount());
  return tip;
}

void TfmZapaslon::updateToolTip() {
  if (trayIcon) trayIcon->setToolTip(trayToolTip());
}

void TfmZapaslon::showFailures() {
  if (failures_.empty()) return;
  constexpr size_t kShown = 30;
  QStringList lines{u8(text::kFailedHeader)};
  for (size_t i = 0; i < failures_.size() && i < kShown; ++i)
    lines << fromPath(failures_[i].path) + QStringLiteral(": ") + u8(failures_[i].reason);
  // With 45 failures, 30 are listed and the last line gives the remaining 15.
  if (failures_.size() > kShown) lines << u8(text::kFailedMore) + QString::number(failures_.size() - kShown);
  // The texts are already copied into lines, so the list is emptied before the modal box starts
  // its own event loop.
  failures_.clear();
  showMessage(this, lines.join('\n'));
}

// ---- Status, colours, lists ----

void TfmZapaslon::setStatus(const QString& text) { lbStatus->setText(text); }

void TfmZapaslon::setListRed(bool red) {
  QPalette palette = lbxChangedFiles->palette();
  palette.setColor(QPalette::Text, red ? QColor(255, 0, 0) : QColor(0, 0, 0));
  lbxChangedFiles->setPalette(palette);
}

void TfmZapaslon::fillBackUpDirs(const std::vector<std::string>& dirs) {
  lbxBackUpDir->clear();
  for (const std::string& dir : dirs) lbxBackUpDir->addItem(fromPath(dir));
}

int TfmZapaslon::recordOfLine(int line) const {
  const int record = line - static_cast<int>(port_.unavailableCount());
  if (record < 0 || record >= static_cast<int>(port_.changeCount())) return -1;
  return record;
}

void TfmZapaslon::PageControl1Change() {
  QWidget* page = PageControl1->currentWidget();
  if (page == tsCheck) {
    const bool changes = port_.changeCount() > 0;
    // A stopped check outranks both hints, because its list may be incomplete.
    setStatus(u8(port_.checkStopped() ? text::kStopped : changes ? text::kHintChanges : text::kHintCheck));
    setListRed(changes);
  } else if (page == tsDirectories) {
    setStatus(u8(text::kHintDirectories));
  } else if (page == tsAdd) {
    setStatus(u8(text::kHintAdd));
  }
}

// ---- Enabling ----

void TfmZapaslon::PopupMenu1Popup() {
  // Stricter than the menu bar's rule: a current row is required too. Since busy_ is part of the
  // condition, a call in the middle of an operation cannot switch the entries back on.
  const bool on = !busy_ && port_.changeCount() > 0 && lbxChangedFiles->currentRow() >= 0;
  for (QAction* a : PopupMenu1->actions()) a->setEnabled(on);
}

void TfmZapaslon::archiveMenuPopup() {
  const bool on = !busy_ && port_.changeCount() > 0;
  for (QAction* a : {mmSelectAll, mmReplace, mmRestore, mmAddToArchive, mmSeparate, mmDoNot}) a->setEnabled(on);
  N7->setEnabled(!busy_);
  mmDifResore->setEnabled(!busy_);
}

void TfmZapaslon::applyEnablingRules() {
  PopupMenu1Popup();
  archiveMenuPopup();
}

void TfmZapaslon::setBusy(bool busy) {
  busy_ = busy;
  for (QAction* a : commandActions_) a->setEnabled(!busy);
  for (QPushButton* b : commandButtons_) b->setEnabled(!busy);
  // Switched on in both states, so that a running operation can always be asked to stop.
  bbStop->setEnabled(true);
  // The loops above have just switched everything on, so the rules must come last to take back
  // what does not apply, for example the change actions when there are no changes.
  if (!busy) applyEnablingRules();
}

bool TfmZapaslon::runOperation(const std::function<void()>& operation) {
  // Refuses instead of queueing: false means that the operation did not run. True says only that
  // it ran, not how it ended.
  if (busy_) return false;
  setBusy(true);
  // Clears the busy state on every way out, an exception included. Its destructor runs last, after
  // the failures were shown, so the window stays busy while that box is open. The order inside
  // matters too: finishPendingTermination() does nothing while busy_ is set.
  struct Done {
    TfmZapaslon* window;
    ~Done() {
      window->setBusy(false);
      window->finishPendingTermination();
    }
  } done{this};
  // The port adds to this list during the run, so remains of an earlier operation must go first.
  failures_.clear();
  operation();
  if (!quietFailures_) showFailures();
  updateToolTip();
  return true;
}

// ---- Commands ----

void TfmZapaslon::BitBtn2Click() {
  runOperation([this] {
    port_.checkChanges();
    const bool changes = port_.changeCount() > 0;
    setListRed(changes);
    // A stopped check keeps "Прервано пользователем..." in the status line:
    // the hints would read as if the list were complete.
    if (!port_.checkStopped()) setStatus(u8(changes ? text::kHintChanges : text::kHintCheck));
  });
}

void TfmZapaslon::N7Click() {
  runOperation([this] { port_.checkChanges(); });
}

void TfmZapaslon::bbOkClick() {
  runOperation([this] { port_.executeCommand(); });
}

void TfmZapaslon::setActionOnSelection(core::TChangeAction action) {
  if (busy_) return;
  // The record numbers are gathered before anything is changed, because a callback to changeList()
  // rebuilds the rows and loses the selection. Selected lines of unavailable places have no record
  // and are skipped.
  std::vector<size_t> records;
  for (int line = 0; line < lbxChangedFiles->count(); ++line) {
    if (!lbxChangedFiles->item(line)->isSelected()) continue;
    const int record = recordOfLine(line);
    if (record >= 0) records.push_back(static_cast<size_t>(record));
  }
  for (size_t record : records) port_.setAction(record, action);
  port_.showChangeList();
}

void TfmZapaslon::selectAllChanges() { lbxChangedFiles->selectAll(); }

void TfmZapaslon::BitBtn3Click() {
  // Adds the highlighted directory, which need not be the opened one.
  runOperation([this] { port_.addDirectoryCommand(toPath(DirectoryListBox1->chosen())); });
}

// Only sets a flag. The click arrives through pump() while the operation is still on the stack, so
// the work ends when the port next looks at the flag, not here.
void TfmZapaslon::bbStopClick() { port_.setStopRequested(true); }

void TfmZapaslon::removeSelectedBackUpDir() {
  if (busy_) return;
  const QList<QListWidgetItem*> selected = lbxBackUpDir->selectedItems();
  if (selected.isEmpty()) return;
  // The row serves directly as the index into the port's list, so fillBackUpDirs() must keep the
  // port's order and the widget must not be sorted. The refill below brings both into step again.
  port_.removeBackUpDir(static_cast<size_t>(lbxBackUpDir->row(selected.first())));
  fillBackUpDirs(port_.backUpDirs());
}

void TfmZapaslon::restoreSelectedBackUpDirTo() {
  if (busy_) return;
  const QList<QListWidgetItem*> selected = lbxBackUpDir->selectedItems();
  if (selected.isEmpty()) return;
  const std::vector<std::string> dirs = port_.backUpDirs();
  const size_t row = static_cast<size_t>(lbxBackUpDir->row(selected.first()));
  if (row >= dirs.size()) return;
  // Takes the name, not the row, across the folder dialog: events run while that is open, and a
  // row could then stand for another directory.
  const std::string dir = dirs[row];
  const QString target = chooseFolder(this, u8(text::kRestoreFolderTitle), QDir::homePath());
  if (target.isEmpty()) return;
  // The dialog was open outside any operation, so runOperation() tests busy_ once more. Capturing
  // by reference is fine, because the function is called before this method returns.
  runOperation([&] { port_.restoreDirectoryTo(dir, toPath(target)); });
}

void TfmZapaslon::mmDifResoreClick() {
  // The two dialogs of the selective restore, as the core asks for them.
  class Dialogs final : public core::RestoreDialogs {
   public:
    explicit Dialogs(QWidget* parent) : parent_(parent) {}
    std::optional<std::string> chooseStoreFile(const std::string& title, const std::string& filter,
                                               const std::string& initialDir) override {
      const QString chosen = chooseOpenFile(parent_, u8(title), fromPath(initialDir), qtFilter(filter));
      // An empty name means the dialog was cancelled; the core gets this as "no value" rather than
      // as an empty path.
      if (chosen.isEmpty()) return std::nullopt;
      return toPath(chosen);
    }
    std::optional<std::string> chooseTarget(const std::string& title, const std::string& proposedName) override {
      const QString target = chooseSaveFile(parent_, u8(title), fromPath(proposedName));
      if (target.isEmpty()) return std::nullopt;
      return toPath(target);
    }

   private:
    QWidget* parent_;
  } dialogs(this);
  // The dialogs open inside the operation, so the window counts as busy while the user chooses,
  // and other commands are refused.
  runOperation([&] { port_.selectiveRestore(dialogs); });
}

void TfmZapaslon::mmJournalClick() {
  fmJournal->showLines(port_.journalLines(TfmJournal::kShownEntries));
  // Shown without blocking, so the journal can stay open beside the main window. A repeated
  // command refreshes the same dialog and brings it to the front.
  fmJournal->show();
  fmJournal->raise();
  fmJournal->activateWindow();
}

void TfmZapaslon::mmVerifyClick() {
  std::vector<std::string> lines;
  // This command prints a report of its own, so the usual failure box is held back and the
  // collected failures are dropped afterwards.
  quietFailures_ = true;
  runOperation([&] { lines = port_.verifyStore(); });
  quietFailures_ = false;
  failures_.clear();
  // Also covers a run that was refused because the window was busy. The subtractions of 1 from
  // size() below need at least one line, as they are unsigned.
  if (lines.empty()) return;
  constexpr size_t kShown = 30;
  QStringList shown;
  for (size_t i = 0; i + 1 < lines.size() && i < kShown; ++i) shown << u8(lines[i]);
  if (lines.size() - 1 > kShown) shown << u8(text::kFailedMore) + QString::number(lines.size() - 1 - kShown);
  shown << u8(lines.back());
  showMessage(this, shown.join('\n'));
}

void TfmZapaslon::mmPropertiesClick() {
  // The dialog runs as an operation, so other commands are off while it is open, and
  // terminationRequested() finds the window busy and closes the dialog first.
  runOperation([this] { fmProperies->exec(); });
}

void TfmZapaslon::ReadMe1Click() {
  const QString path = QApplication::applicationDirPath() + QStringLiteral("/ReadMe.txt");
  if (!QFileInfo::exists(path)) return;
  openUrl(QUrl::fromLocalFile(path));
}

void TfmZapaslon::N6Click() {
  runOperation([this] { AboutBox->exec(); });
}

void TfmZapaslon::hideMain() {
  // With no icon to click, a hidden window would leave nothing on the desktop to bring it back, so
  // it is minimised instead.
  if (hasTray()) {
    hide();
  } else {
    showMinimized();
  }
}

void TfmZapaslon::closeEvent(QCloseEvent* event) {
  // The close box only hides the window; the program goes on behind its
  // icon. Ending it is "Выход".
  event->ignore();
  hideMain();
}

void TfmZapaslon::exitCommand() {
  bool allowed = false;
  // The query runs as an operation, because it may check the whole archive. Storing the settings
  // and the signal wait until it has returned and the busy state is over.
  if (!runOperation([&] { allowed = FormCloseQuery(true); })) return;
  if (!allowed) return;
  FormClose();
  emit exitRequested();
}

void TfmZapaslon::raiseFromAnotherStart() {
  showNormal();
  raise();
  activateWindow();
}

void TfmZapaslon::trayLeftClick() {
  if (port_.changeCount() == 0 && !port_.settings().CheckOnRun) {
    lbxChangedFiles->clear();
    lbxChangedFiles->addItem(u8(text::kNotChecked));
  }
  showNormal();
  raise();
  activateWindow();
}

// ---- Closing ----

bool TfmZapaslon::FormCloseQuery(bool askQuestion) {
  // True means that the program may end. With the check on closing switched off, it answers at
  // once. Callers wrap this in runOperation(), since the check below lets events in.
  if (!port_.settings().CheckOnClose) {
    port_.setNoChanges(true);
    return true;
  }
  port_.setWarningCounters(true);
  hide();
  fmWarning->setHeadline(u8(text::kWarningClosing), false);
  fmWarning->showCentred();
  // The check keeps this thread occupied, so the warning has to be painted before it begins.
  QCoreApplication::processEvents();
  port_.checkChanges();
  if (!port_.noChanges()) {
    fmWarning->setHeadline(u8(text::kWarningChanges) + QString::number(port_.changeCount()), true);
    // Failures of this run go to the tray message below, not to a box that would hold up a
    // shutdown.
    quietFailures_ = true;
    port_.applyActions(true);
    quietFailures_ = false;
  }
  fmWarning->hide();
  notifyAfterAutomaticRun(false);
  if (!port_.noChanges()) {
    // OK means that the user wants to see the changes: the window comes up on the check page and
    // closing is refused. Cancel lets the program end. Without permission to ask, remaining
    // changes do not stop it either.
    if (askQuestion && askOkCancel(this, u8(text::kCloseQuestion))) {
      PageControl1->setCurrentWidget(tsCheck);
      // Called by hand because the tab widget signals nothing when the page was already the
      // current one; the status and colour would then stay as they were.
      PageControl1Change();
      showNormal();
      raise();
      activateWindow();
      return false;
    }
    port_.setNoChanges(true);
  }
  return port_.noChanges();
}

void TfmZapaslon::FormClose() {
  // The settings are read again first, so that only the window's place and size change and the
  // other stored values are written back as they were found.
  port_.loadSettings();
  core::TSettings s = port_.settings();
  s.MainLeft = x();
  s.MainTop = y();
  s.MainWidth = width();
  s.MainHeight = height();
  port_.setSettings(s);
  port_.saveSettings();
  if (trayIcon) {
    trayIcon->hide();
    // This can run from the icon's own menu, so the object is deleted later, from the event loop.
    // The null pointer makes notify() and updateToolTip() skip the icon from here on.
    trayIcon->deleteLater();
    trayIcon = nullptr;
  }
}

void TfmZapaslon::commitData(QSessionManager& manager) {
  if (busy_) {
    // An operation is under way; stop it and let the session end. The
    // check at its end is skipped: the store only ever holds whole files.
    port_.setStopRequested(true);
    return;
  }
  // Asks the session manager whether a dialog may be shown now. A granted permission is handed
  // back with release() below, or other programs would go on waiting for their turn.
  const bool interact = manager.allowsInteraction();
  // Stays true unless the query refuses; only then is the logout cancelled.
  bool allowed = true;
  runOperation([&] { allowed = FormCloseQuery(interact); });
  if (!allowed) manager.cancel();
  if (interact) manager.release();
  // Session managers often send SIGTERM after this; terminationRequested() then skips a second
  // check.
  if (allowed) sessionChecked_ = true;
}

void TfmZapaslon::terminationRequested() {
  if (busy_) {
    // Stop the walk in hand and close a dialog that waits for the user (as
    // cancelled); the shutdown check follows when the operation has ended.
    port_.setStopRequested(true);
    pendingTermination_ = true;
    // An operation that waits in a modal dialog would never see the stop flag. Closing the dialog
    // lets it return, and the end of runOperation() then takes up the pending termination.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    return;
  }
  // The answer is ignored and no question is asked: a termination signal ends the program whatever
  // the check finds.
  if (!sessionChecked_) runOperation([this] { FormCloseQuery(false); });
  emit exitRequested();
}

void TfmZapaslon::finishPendingTermination() {
  if (!pendingTermination_ || busy_) return;
  pendingTermination_ = false;
  // Called from the destructor at the end of runOperation(), so the request is put off to the
  // event loop, where the finished command has left the stack.
  QTimer::singleShot(0, this, [this] { terminationRequested(); });
}

// ---- core::Observer ----

void TfmZapaslon::status(std::string_view text) {
  // The start of a check is recognised by its status text. A check announced with any other text
  // would not move the time in the tool tip.
  if (text == core::texts::kCheckingStore) lastCheck_ = QDateTime::currentDateTime();
  // A string_view need not end in a zero byte, so the length is passed along.
  setStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TfmZapaslon::failures(const std::vector<core::FailedFile>& list) {
  // Appends, because one operation may report more than once, as the check and the applying of
  // actions at start may do.
  failures_.insert(failures_.end(), list.begin(), list.end());
}

void TfmZapaslon::dirCount(int64_t count) { lbDir->setText(QString::number(count)); }

void TfmZapaslon::fileCount(int64_t count) { lbFiles->setText(QString::number(count)); }

void TfmZapaslon::warningChangeFiles(int64_t count) {
  if (fmWarning) fmWarning->lbChangeFiles->setText(QString::number(count));
}

void TfmZapaslon::warningFileList(int64_t count) {
  if (fmWarning) fmWarning->lbFileList->setText(QString::number(count));
}

// At least 1, since a range of 0 to 0 would turn Qt's bar into a moving "busy" display.
void TfmZapaslon::progressMaximum(int64_t maximum) { ProgressBar1->setMaximum(std::max(1, clampToInt(maximum))); }

void TfmZapaslon::progressPosition(int64_t position) {
  // Qt ignores a value beyond the maximum and the bar would stand still. With a maximum of 200,
  // position 205 is shown as 200.
  ProgressBar1->setValue(std::min(clampToInt(position), ProgressBar1->maximum()));
}

void TfmZapaslon::changeList(const std::vector<std::string>& lines) {
  lbxChangedFiles->clear();
  // The rows keep the port's order, on which recordOfLine() depends.
  for (const std::string& line : lines) lbxChangedFiles->addItem(QString::fromStdString(line));
  applyEnablingRules();
}

void TfmZapaslon::changeListRed(bool red) { setListRed(red); }

void TfmZapaslon::backUpDirList(const std::vector<std::string>& dirs) { fillBackUpDirs(dirs); }

core::MessageResult TfmZapaslon::messageBox(std::string_view text, core::MessageButtons buttons) {
  const QString shown = boxText(std::string(text));
  switch (buttons) {
    case core::MessageButtons::Ok:
      showMessage(this, shown);
      return core::MessageResult::Ok;
    case core::MessageButtons::OkCancel:
      return askOkCancel(this, shown) ? core::MessageResult::Ok : core::MessageResult::Cancel;
    case core::MessageButtons::YesNo:
      // Yes and No are asked with the same OK and Cancel box, so dismissing it counts as No.
      return askOkCancel(this, shown) ? core::MessageResult::Yes : core::MessageResult::No;
  }
  return core::MessageResult::Cancel;
}

void TfmZapaslon::pump() {
  // The first call handles events at once; later ones return cheaply until 25 ms have passed. The
  // clock restarts after the events, so time spent on them does not count. Handlers run in the
  // middle of the caller's loop, so whatever they start has to respect busy_.
  if (pumpTimer_.isValid() && pumpTimer_.elapsed() < kPumpIntervalMs) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  pumpTimer_.restart();
}

}  // namespace zapaslon::app
