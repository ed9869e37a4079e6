// The About box: the program's icon, name, version, purpose, a disclaimer
// and two links to its maker. The link captions, the mail address with its
// subject and the web address are build settings.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace zapaslon::app {

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* lbComments;
  QLabel* lbAttention;
  QLabel* lbMail;
  QLabel* lbWWW;
  QPushButton* OKButton;

  void lbMailClick();
  void lbWWWClick();

  static QString mailUrl();
  static QString webUrl();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace zapaslon::app
