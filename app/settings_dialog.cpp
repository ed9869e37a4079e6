/*
 * Shows the port's settings in a modal dialog and writes them back when the OK button is pressed.
 * Showing the dialog copies the settings into the controls, which then hold the edits, and the
 * port is not changed until OK. OK first settles a changed store folder, then stores the settings
 * and updates the autostart entry; leaving by the other button drops the edits. Two linked boxes
 * untick each other through their toggled signals, both for clicks and for ticks set from code.
 */
#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "app/app_texts.h"
#include "app/ui_services.h"

namespace zapaslon::app {

namespace {

// The parent owns the box and deletes it. The object name lets findChild or a style sheet reach
// it.
QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(u8(caption), parent);
  box->setObjectName(name);
  return box;
}

QGroupBox* group(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QGroupBox(u8(caption), parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

// The port is kept by reference and must outlive the dialog.
TfmProperies::TfmProperies(CorePort& port, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      port_(port) {
  setObjectName("fmProperies");
  setWindowTitle(u8(text::kSettingsCaption));
  // This makes the dialog modal even when it is opened with show(), which returns at once.
  setModal(true);

  // No tab order is set, so the Tab key follows the order in which the controls are created;
  // moving a creation line moves its stop.
  cbAutoRun = checkBox(this, "cbAutoRun", text::kCbAutoRun);

  GroupBox2 = group(this, "GroupBox2", text::kGroupCheck);
  cbCheckOnRun = checkBox(GroupBox2, "cbCheckOnRun", text::kCbCheckOnRun);
  cbCheckOnClose = checkBox(GroupBox2, "cbCheckOnClose", text::kCbCheckOnClose);
  auto* check = new QVBoxLayout(GroupBox2);
  check->addWidget(cbCheckOnRun);
  check->addWidget(cbCheckOnClose);

  GroupBox1 = group(this, "GroupBox1", text::kGroupAuto);
  cbAutoReplace = checkBox(GroupBox1, "cbAutoReplace", text::kCbAutoReplace);
  cbAutoSave = checkBox(GroupBox1, "cbAutoSave", text::kCbAutoSave);
  cbAutoRestore = checkBox(GroupBox1, "cbAutoRestore", text::kCbAutoRestore);
  cbAutoSeparate = checkBox(GroupBox1, "cbAutoSeparate", text::kCbAutoSeparate);
  auto* automatic = new QVBoxLayout(GroupBox1);
  automatic->addWidget(cbAutoReplace);
  automatic->addWidget(cbAutoSave);
  automatic->addWidget(cbAutoRestore);
  automatic->addWidget(cbAutoSeparate);

  GroupBox3 = group(this, "GroupBox3", text::kGroupSeparate);
  cbAutoDelete = checkBox(GroupBox3, "cbAutoDelete", text::kCbAutoDelete);
  auto* separate = new QVBoxLayout(GroupBox3);
  separate->addWidget(cbAutoDelete);

  lbJobs = new QLabel(u8(text::kJobsLabel), this);
  lbJobs->setObjectName("lbJobs");
  seJobs = new QSpinBox(this);
  seJobs->setObjectName("seJobs");
  // The spin box clamps to this range: a stored 300 would appear as 256, and OK would then store
  // 256.
  seJobs->setRange(0, 256);
  // The buddy lets a shortcut letter in the label's text move the focus to the spin box.
  lbJobs->setBuddy(seJobs);
  auto* jobs = new QHBoxLayout;
  jobs->addWidget(lbJobs);
  jobs->addWidget(seJobs);
  lbStoreFolder = new QLabel(u8(text::kStoreFolderLabel), this);
  lbStoreFolder->setObjectName("lbStoreFolder");
  edStoreFolder = new QLineEdit(this);
  edStoreFolder->setObjectName("edStoreFolder");
  bbBrowseStore = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), u8(text::kBrowse), this);
  bbBrowseStore->setObjectName("bbBrowseStore");
  auto* storeRow = new QHBoxLayout;
  // The stretch of 1 gives the spare width to the field, so the button keeps its natural size.
  storeRow->addWidget(edStoreFolder, 1);
  storeRow->addWidget(bbBrowseStore);
  lbExclude = new QLabel(u8(text::kExcludeLabel), this);
  lbExclude->setObjectName("lbExclude");
  lbExclude->setWordWrap(true);
  edExclude = new QLineEdit(this);
  edExclude->setObjectName("edExclude");

  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), u8(text::kOk), this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), u8(text::kLeave), this);
  BitBtn2->setObjectName("BitBtn2");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  buttons->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cbAutoRun);
  layout->addWidget(GroupBox2);
  layout->addWidget(GroupBox1);
  layout->addWidget(GroupBox3);
  layout->addLayout(jobs);
  layout->addWidget(lbStoreFolder);
  layout->addLayout(storeRow);
  layout->addWidget(lbExclude);
  layout->addWidget(edExclude);
  layout->addStretch();
  layout->addLayout(buttons);

  // A tick changed from code counts as a click, as a user's would: toggled
  // runs for both, so ticking one of the two exclusive boxes unticks the
  // other through its own rule.
  connect(cbAutoRestore, &QCheckBox::toggled, this, [this] { cbAutoRestoreClick(); });
  connect(cbAutoSeparate, &QCheckBox::toggled, this, [this] { cbAutoSeparateClick(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(bbBrowseStore, &QPushButton::clicked, this, [this] { bbBrowseStoreClick(); });

  // These design values hold only until the dialog is shown, when FormShow applies the stored size
  // and position.
  core::TSettings defaults;
  resize(defaults.PropWidth, defaults.PropHeight);
  move(defaults.PropLeft, defaults.PropTop);
}

void TfmProperies::showEvent(QShowEvent* event) {
  // The controls are filled again at each show, so edits dropped by a cancel don't come back.
  // Moving the dialog before the base handler runs also keeps QDialog from choosing a position
  // itself.
  FormShow();
  QDialog::showEvent(event);
}

// With cbAutoSeparate ticked, ticking cbAutoRestore unticks it, and its own handler then disables
// cbAutoDelete. The chain ends there, because unticking a box doesn't tick the other: both may be
// off.
void TfmProperies::cbAutoRestoreClick() {
  if (cbAutoRestore->isChecked()) cbAutoSeparate->setChecked(false);
}

void TfmProperies::cbAutoSeparateClick() {
  if (cbAutoSeparate->isChecked()) {
    cbAutoRestore->setChecked(false);
    cbAutoDelete->setEnabled(true);
  } else {
    // A disabled box keeps its tick, so the AutoDelete choice is still saved and returns when
    // cbAutoSeparate is ticked again.
    cbAutoDelete->setEnabled(false);
  }
}

void TfmProperies::FormShow() {
  const core::TSettings s = port_.settings();
  cbAutoRun->setChecked(s.AutoRun);
  cbAutoReplace->setChecked(s.AutoReplace);
  cbAutoRestore->setChecked(s.AutoRestore);
  cbAutoSave->setChecked(s.AutoSave);
  // This comes after cbAutoRestore, so if the stored settings have both set, ticking this one
  // unticks the other and AutoSeparate wins.
  cbAutoSeparate->setChecked(s.AutoSeparate);
  cbAutoDelete->setChecked(s.AutoDelete);
  cbCheckOnRun->setChecked(s.CheckOnRun);
  cbCheckOnClose->setChecked(s.CheckOnClose);
  seJobs->setValue(s.Jobs);
  edStoreFolder->setText(QString::fromStdString(s.StoreFolder));
  edExclude->setText(QString::fromStdString(s.Exclude));
  // The layout may need more room than the stored size with this desktop's
  // fonts; the dialog then keeps its smallest size that shows everything.
  resize(QSize(s.PropWidth, s.PropHeight).expandedTo(minimumSizeHint()));
  move(s.PropLeft, s.PropTop);
  // Off every screen the modal dialog could not be reached, and the program
  // would wait for it: it then comes up at its design position.
  if (!onAnyScreen(QRect(s.PropLeft, s.PropTop, width(), height())))
    move(core::TSettings{}.PropLeft, core::TSettings{}.PropTop);
  // toggled is emitted only on a change. At a first show with AutoSeparate off, the new box is
  // already unticked and its handler doesn't run, so the enabled state must be set here.
  cbAutoDelete->setEnabled(cbAutoSeparate->isChecked());
}

void TfmProperies::BitBtn1Click() {
  // Starting from the port's current settings keeps the fields that have no control here, such as
  // MainWidth.
  core::TSettings s = port_.settings();
  s.AutoRun = cbAutoRun->isChecked();
  s.AutoReplace = cbAutoReplace->isChecked();
  s.AutoRestore = cbAutoRestore->isChecked();
  s.AutoSave = cbAutoSave->isChecked();
  s.AutoSeparate = cbAutoSeparate->isChecked();
  s.AutoDelete = cbAutoDelete->isChecked();
  s.CheckOnRun = cbCheckOnRun->isChecked();
  s.CheckOnClose = cbCheckOnClose->isChecked();
  s.Jobs = seJobs->value();
  // x() and y() include the window frame, as move() expects, while width() and height() leave it
  // out, as resize() expects. The stored place therefore doesn't drift by the frame's size.
  s.PropLeft = x();
  s.PropTop = y();
  s.PropHeight = height();
  s.PropWidth = width();
  // Runs of spaces become one: "  a   b " is stored as "a b". The folder below loses only its
  // outer spaces, since inner ones can be part of a path.
  s.Exclude = edExclude->text().simplified().toStdString();
  const std::string folder = edStoreFolder->text().trimmed().toStdString();
  // s still holds the old folder here. If the question is declined or the move fails, that folder
  // stays, while the other edits are still saved and the dialog closes.
  if (folder != s.StoreFolder) {
    // The copy is taken after the other fields are filled in, because the port may save these
    // settings as part of the move.
    core::TSettings moved = s;
    moved.StoreFolder = folder;
    std::string reason;
    // An empty folder has no text to show, so the question names the field's label instead.
    const QString shown = folder.empty() ? u8(text::kStoreFolderLabel) : QString::fromStdString(folder);
    if (askOkCancel(this, u8(text::kMoveQuestion) + shown)) {
      if (port_.moveStore(moved, reason))
        s = moved;
      else
        showMessage(this, u8(text::kMoveFailed) + u8(reason));
    }
  }
  // saveSettings writes what the port holds, so setSettings has to come first. Both follow the
  // move, which may have replaced the state behind the port.
  port_.setSettings(s);
  port_.saveSettings();
  // The autostart entry is separate from the stored AutoRun value, so each OK brings it into line
  // with the box.
  if (cbAutoRun->isChecked()) {
    port_.setAutoRun();
  } else {
    port_.removeAutoRun();
  }
  accept();
}

void TfmProperies::BitBtn2Click() { reject(); }

void TfmProperies::bbBrowseStoreClick() {
  // With an empty field the chooser starts in the folder the port is using now.
  const QString start = edStoreFolder->text().isEmpty() ? QString::fromStdString(port_.programFolder())
                                                        : edStoreFolder->text();
  const QString chosen = chooseFolder(this, u8(text::kChooseStoreFolder), start);
  // An empty result leaves the field as it was. A chosen folder changes only the text; the move
  // waits for OK.
  if (!chosen.isEmpty()) edStoreFolder->setText(chosen);
}

}  // namespace zapaslon::app
