// The small always-on-top window that the shutdown check shows while it
// works: a headline and the two counters of the walk and the comparison.
#pragma once

#include <QWidget>

class QFrame;
class QLabel;

namespace zapaslon::app {

class TfmWarning : public QWidget {
  Q_OBJECT
 public:
  explicit TfmWarning(QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* lbWarning;
  QLabel* Label1;
  QLabel* lbChangeFiles;
  QLabel* Label2;
  QLabel* lbFileList;

  // The headline in black or red.
  void setHeadline(const QString& text, bool red);
  // Shows the window in the middle of the screen, above all others.
  void showCentred();
};

}  // namespace zapaslon::app
