/*
 * Builds a fixed-size modal dialog with a sunken panel of program details, two link labels and an
 * OK button. The constructor creates the widgets, hands them to nested layouts and then freezes
 * the size, so the contents must be in place before that step. Clicks on the links arrive through
 * the event filter, which opens the mail or web address built from the macros below.
 */
#include "app/about_box.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "app/app_texts.h"
#include "app/icon.h"
#include "app/ui_services.h"

#ifndef ZAPASLON_MAIL_CAPTION
// A definition given by the build wins over these defaults; it has to expand to a quoted narrow
// string, because it is passed to u8() like the other texts.
#define ZAPASLON_MAIL_CAPTION "Написать разработчику"
#endif
#ifndef ZAPASLON_MAIL_ADDRESS
#define ZAPASLON_MAIL_ADDRESS "zapaslon@example.org"
#endif
#ifndef ZAPASLON_MAIL_SUBJECT
#define ZAPASLON_MAIL_SUBJECT "Zapaslon"
#endif
#ifndef ZAPASLON_WWW_CAPTION
#define ZAPASLON_WWW_CAPTION "Страница программы"
#endif
#ifndef ZAPASLON_WWW_ADDRESS
#define ZAPASLON_WWW_ADDRESS "https://example.org/zapaslon"
#endif

namespace zapaslon::app {

namespace {

QLabel* label(QWidget* parent, const char* name, const QString& caption) {
  auto* l = new QLabel(caption, parent);
  l->setObjectName(name);
  return l;
}

QLabel* link(QWidget* parent, const char* name, const QString& caption) {
  QLabel* l = label(parent, name, caption);
  QFont font = l->font();
  font.setUnderline(true);
  l->setFont(font);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
  l->setPalette(palette);
  l->setAlignment(Qt::AlignCenter);
  l->setCursor(Qt::PointingHandCursor);
  return l;
}

}  // namespace

QString TAboutBox::mailUrl() {
  QUrl url(QStringLiteral("mailto:") + u8(ZAPASLON_MAIL_ADDRESS));
  QUrlQuery query;
  // QUrlQuery escapes a delimiter such as & inside the subject, which would otherwise start
  // another item; the default gives ?subject=Zapaslon after the address.
  query.addQueryItem(QStringLiteral("subject"), u8(ZAPASLON_MAIL_SUBJECT));
  url.setQuery(query);
  return url.toString();
}

QString TAboutBox::webUrl() { return u8(ZAPASLON_WWW_ADDRESS); }

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("AboutBox");
  setWindowTitle(u8(text::kAboutCaption));
  setModal(true);

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Sunken);
  Panel1->setLineWidth(2);

  ProgramIcon = label(Panel1, "ProgramIcon", QString());
  ProgramIcon->setFixedSize(37, 37);
  ProgramIcon->setScaledContents(true);
  // The argument 74 is twice the label's 37-pixel edge, and the scaled contents fit the pixmap
  // into the label whatever its size.
  ProgramIcon->setPixmap(QPixmap::fromImage(paintProgramIcon(74)));

  ProductName = label(Panel1, "ProductName", u8(text::kProductName));
  Version = label(Panel1, "Version", u8(text::kVersion));
  lbComments = label(Panel1, "lbComments", u8(text::kComments));
  lbComments->setAlignment(Qt::AlignCenter);
  lbComments->setWordWrap(true);
  lbAttention = label(Panel1, "lbAttention", u8(text::kAttention));
  lbAttention->setAlignment(Qt::AlignCenter);
  lbAttention->setWordWrap(true);

  auto* names = new QVBoxLayout;
  names->addWidget(ProductName);
  names->addWidget(Version);
  auto* head = new QHBoxLayout;
  head->addWidget(ProgramIcon, 0, Qt::AlignTop);
  head->addSpacing(8);
  head->addLayout(names, 1);

  auto* panel = new QVBoxLayout(Panel1);
  panel->addLayout(head);
  panel->addSpacing(6);
  panel->addWidget(lbComments);
  panel->addSpacing(6);
  panel->addWidget(lbAttention);

  lbMail = link(this, "lbMail", u8(ZAPASLON_MAIL_CAPTION));
  lbWWW = link(this, "lbWWW", u8(ZAPASLON_WWW_CAPTION));
  // Both label pointers are set before a filter goes in, since eventFilter compares against them.
  lbMail->installEventFilter(this);
  lbWWW->installEventFilter(this);

  OKButton = new QPushButton(u8(text::kOk), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Panel1);
  layout->addWidget(lbMail);
  layout->addWidget(lbWWW);
  layout->addWidget(OKButton, 0, Qt::AlignHCenter);

  // A fixed border: the design's client area, or what this desktop's fonts
  // need when that is more.
  Panel1->setMinimumWidth(253);
  // expandedTo takes the larger value in each direction: a hint of 300 by 240 gives 300 by 258.
  setFixedSize(QSize(268, 258).expandedTo(sizeHint()));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // On a 1920 by 1080 screen at the origin the centre is (959, 539), so a 268 by 258 dialog goes
    // to (825, 410).
    move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
  }
}

// A QLabel has no clicked signal, so the release of a mouse button stands for a click. The event
// still goes on to QDialog.
bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == lbMail) lbMailClick();
    if (watched == lbWWW) lbWWWClick();
  }
  return QDialog::eventFilter(watched, event);
}

void TAboutBox::lbMailClick() { openUrl(QUrl(mailUrl())); }

void TAboutBox::lbWWWClick() { openUrl(QUrl(webUrl())); }

}  // namespace zapaslon::app
