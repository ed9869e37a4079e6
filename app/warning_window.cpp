/*
 * Builds a frameless tool window whose raised panel holds a headline above two rows, each a
 * caption with its counter. Both counters start at "0" and are plain public labels, so whoever
 * holds the window writes the numbers. The headline can be changed before showing, since the size
 * is worked out again at that moment.
 */
#include "app/warning_window.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "app/app_texts.h"
#include "app/ui_services.h"

namespace zapaslon::app {

namespace {

QLabel* label(QWidget* parent, const char* name, const QString& caption) {
  auto* l = new QLabel(caption, parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

TfmWarning::TfmWarning(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("fmWarning");
  setWindowTitle(u8(text::kBoxTitle));

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  Panel1->setLineWidth(2);
  Panel1->setAutoFillBackground(true);

  lbWarning = label(Panel1, "lbWarning", u8(text::kWarningDesign));
  lbWarning->setAlignment(Qt::AlignCenter);
  QFont bold = lbWarning->font();
  bold.setBold(true);
  lbWarning->setFont(bold);
  Label1 = label(Panel1, "Label1", u8(text::kWarningWalk));
  lbChangeFiles = label(Panel1, "lbChangeFiles", "0");
  Label2 = label(Panel1, "Label2", u8(text::kWarningCompare));
  lbFileList = label(Panel1, "lbFileList", "0");
  lbChangeFiles->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbFileList->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for seven digits is kept from the start, so the column does not widen as the count grows
  // from 0 to 9999999.
  lbChangeFiles->setMinimumWidth(lbChangeFiles->fontMetrics().horizontalAdvance("0000000"));

  auto* grid = new QGridLayout(Panel1);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(1);
  // The headline spans both columns, so its length does not push the captions and counters apart
  // unevenly.
  grid->addWidget(lbWarning, 0, 0, 1, 2);
  grid->addWidget(Label1, 1, 0);
  grid->addWidget(lbChangeFiles, 1, 1);
  grid->addWidget(Label2, 2, 0);
  grid->addWidget(lbFileList, 2, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Panel1);

  // 201 by 61 at design; this desktop's fonts may need a little more.
  resize(QSize(201, 61).expandedTo(minimumSizeHint()));
}

// Black is set explicitly too, so a call with red false undoes an earlier red. The palette is a
// copy and takes effect only once it is set back.
void TfmWarning::setHeadline(const QString& text, bool red) {
  lbWarning->setText(text);
  QPalette palette = lbWarning->palette();
  palette.setColor(QPalette::WindowText, red ? QColor(255, 0, 0) : QColor(0, 0, 0));
  lbWarning->setPalette(palette);
}

void TfmWarning::showCentred() {
  resize(QSize(201, 61).expandedTo(minimumSizeHint()));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The whole screen counts here, panels included. On 1920 by 1080 at the origin the centre is
    // (959, 539), so a 201 by 61 window lands at (859, 509).
    QRect area = screen->geometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
}

}  // namespace zapaslon::app
