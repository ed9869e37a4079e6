/*
 * Shows journal lines in a read-only text box without wrapping, so that each entry stays on one
 * row and a long one is scrolled sideways. The dialog can be reused: every call of showLines()
 * replaces the whole text.
 */
#include "app/journal_window.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/app_texts.h"
#include "app/icon.h"
#include "app/ui_services.h"

namespace zapaslon::app {

TfmJournal::TfmJournal(QWidget* parent) : QDialog(parent) {
  setObjectName("fmJournal");
  setWindowTitle(u8(text::kJournalCaption));
  setWindowIcon(programIcon());
  memoJournal = new QPlainTextEdit(this);
  memoJournal->setObjectName("memoJournal");
  memoJournal->setReadOnly(true);
  memoJournal->setLineWrapMode(QPlainTextEdit::NoWrap);
  memoJournal->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* close = new QPushButton(u8(text::kLeave), this);
  close->setObjectName("bbClose");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memoJournal, 1);
  layout->addWidget(close, 0, Qt::AlignRight);
  resize(720, 420);
}

void TfmJournal::showLines(const std::vector<std::string>& lines) {
  QStringList shown;
  for (const std::string& line : lines) shown << QString::fromStdString(line).replace('\t', QStringLiteral("   "));
  // An empty journal shows a message instead of a blank box.
  memoJournal->setPlainText(shown.isEmpty() ? u8(text::kJournalEmpty) : shown.join('\n'));
  // The scroll bar's range follows the text, so the jump to the end has to come after
  // setPlainText().
  memoJournal->verticalScrollBar()->setValue(memoJournal->verticalScrollBar()->maximum());
}

}  // namespace zapaslon::app
