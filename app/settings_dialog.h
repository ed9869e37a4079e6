// The settings dialog: the eight switches, the number of files worked on
// side by side (Jobs), the store folder (a field with a folder chooser),
// the exclusion masks and the dialog's own rectangle. OK stores them and
// sets or removes the autostart entry; a new store folder is first offered
// to move the store there (copied, compared, switched, the old one removed
// last), and stays as it was when the user declines or the move fails.
// "Выход" leaves everything as it was.
#pragma once

#include <QDialog>

#include "app/core_port.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QSpinBox;
class QLineEdit;
class QPushButton;

namespace zapaslon::app {

class TfmProperies : public QDialog {
  Q_OBJECT
 public:
  TfmProperies(CorePort& port, QWidget* parent = nullptr);

  QCheckBox* cbAutoRun;
  QGroupBox* GroupBox2;
  QCheckBox* cbCheckOnRun;
  QCheckBox* cbCheckOnClose;
  QGroupBox* GroupBox1;
  QCheckBox* cbAutoReplace;
  QCheckBox* cbAutoSave;
  QCheckBox* cbAutoRestore;
  QCheckBox* cbAutoSeparate;
  QGroupBox* GroupBox3;
  QCheckBox* cbAutoDelete;
  QLabel* lbJobs;
  QSpinBox* seJobs;  // the Jobs setting: 0 one worker per processor
  QLabel* lbStoreFolder;
  QLineEdit* edStoreFolder;
  QPushButton* bbBrowseStore;
  QLabel* lbExclude;
  QLineEdit* edExclude;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;

  void FormShow();
  void BitBtn1Click();
  void BitBtn2Click();
  void bbBrowseStoreClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void cbAutoRestoreClick();
  void cbAutoSeparateClick();

  CorePort& port_;
};

}  // namespace zapaslon::app
