// The settings dialog and the About box on the offscreen platform.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "app/about_box.h"
#include "app/main_window.h"
#include "app/memory_port.h"
#include "app/settings_dialog.h"
#include "app/ui_services.h"
#include "app/warning_window.h"

using namespace zapaslon::app;

// Drives the settings dialog, the shutdown warning window, the modal opening from the main window
// and the About box through their real widgets. The settings tests follow one path: values go into
// a MemoryPort, the dialog is built on it and shown, boxes are clicked or set, and the port's
// settings are read back after a button is pressed. Loading happens on show, so the port must hold
// its settings before that. The test hooks are shared by the whole process and reset before each
// test, so links counted in one test cannot come from another.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this before each test function. The fresh TestHooks drops URLs and texts left by
  // the previous test, and the two flags are set after it because the assignment would wipe them.
  void init() {
    testHooks() = TestHooks{};
    testHooks().active = true;
    testHooks().tray = true;
  }

  void settingsAndShutdownWindowsCarryTheirNamesAndCaptions() {
    MemoryPort port;
    TfmProperies d(port);
    QCOMPARE(d.objectName(), QStringLiteral("fmProperies"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Настройки"));
    struct Box {
      const char* name;
      const char* group;  // "" for the dialog itself
      const char* caption;
    };
    const QList<Box> boxes = {
        {"cbAutoRun", "", "автозапуск при включении компьютера"},
        {"GroupBox2", "", "Проверка изменений"},
        {"cbCheckOnRun", "GroupBox2", "при включении компьютера"},
        {"cbCheckOnClose", "GroupBox2", "при выключении компьютера"},
        {"GroupBox1", "", "Автоматический режим работы с архивом"},
        {"cbAutoReplace", "GroupBox1", "замена измененных файлов в архиве"},
        {"cbAutoSave", "GroupBox1", "добавление в архив созданных файлов"},
        {"cbAutoRestore", "GroupBox1", "восстановление из архива удаленных файлов"},
        {"cbAutoSeparate", "GroupBox1", "отделение от архива удаленных файлов  "},
        {"GroupBox3", "", "При отделении от архива удаленных файлов"},
        {"cbAutoDelete", "GroupBox3", "физически удалять файлы из архива"},
        {"lbJobs", "", "Файлов одновременно (0 - по числу процессоров):"},
        {"BitBtn1", "", "OK"},
        {"BitBtn2", "", "Выход"}};
    int lastTop = -1;
    // Shown before measuring: the layout has given the controls their final places by then, and
    // the order check reads those places.
    d.show();
    for (const Box& b : boxes) {
      QWidget* control = d.findChild<QWidget*>(b.name);
      QVERIFY2(control, b.name);
      // A group box keeps its caption in the title property, labels, check boxes and buttons in
      // text; reading by property name lets one loop serve them all.
      const QString caption = control->property(qobject_cast<QGroupBox*>(control) ? "title" : "text").toString();
      QVERIFY2(caption == QString::fromUtf8(b.caption), b.name);
      QWidget* owner = *b.group ? d.findChild<QWidget*>(b.group) : &d;
      // findChild() searches the whole tree, so finding a control says nothing about its group;
      // comparing the direct parent does.
      QVERIFY2(control->parentWidget() == owner, b.name);
      // Top to bottom in this order (the two buttons share a row).
      const int top = control->mapTo(&d, QPoint(0, 0)).y();
      // The position is taken in dialog coordinates because a control inside a group counts y from
      // that group. Equal heights pass, a control higher than its predecessor fails.
      QVERIFY2(top >= lastTop, b.name);
      lastTop = top;
    }

    TfmWarning warning;
    QCOMPARE(warning.objectName(), QStringLiteral("fmWarning"));
    QVERIFY(warning.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(warning.windowFlags() & Qt::WindowStaysOnTopHint);
    const QList<std::pair<QLabel*, const char*>> labels = {{warning.lbWarning, "Zapaslon завершает работу"},
                                                           {warning.Label1, "построение рекурсии"},
                                                           {warning.lbChangeFiles, "0"},
                                                           {warning.Label2, "синхронизация архива"},
                                                           {warning.lbFileList, "0"}};
    for (auto [label, caption] : labels) {
      QCOMPARE(label->text(), QString::fromUtf8(caption));
      QCOMPARE(label->parentWidget(), warning.Panel1);
    }
  }

  void formShowLoadsTheSwitchesAndTheRectangle() {
    MemoryPort port;
    zapaslon::core::TSettings s;
    s.AutoRun = false;
    s.AutoSave = true;
    s.AutoSeparate = true;
    s.AutoDelete = true;
    s.CheckOnRun = true;
    s.CheckOnClose = false;
    s.PropLeft = 310;
    s.PropTop = 170;
    s.PropWidth = 700;
    s.PropHeight = 650;
    port.setSettings(s);
    TfmProperies d(port);
    d.show();
    QVERIFY(!d.cbAutoRun->isChecked());
    QVERIFY(!d.cbAutoReplace->isChecked());
    QVERIFY(!d.cbAutoRestore->isChecked());
    QVERIFY(d.cbAutoSave->isChecked());
    QVERIFY(d.cbAutoSeparate->isChecked());
    QVERIFY(d.cbAutoDelete->isChecked());
    QVERIFY(d.cbAutoDelete->isEnabled());
    QVERIFY(d.cbCheckOnRun->isChecked());
    QVERIFY(!d.cbCheckOnClose->isChecked());
    QCOMPARE(d.pos(), QPoint(310, 170));
    QCOMPARE(d.size(), QSize(700, 650));
  }

  void rectangleOffEveryScreenFallsBackToTheDesignPosition() {
    MemoryPort port;
    zapaslon::core::TSettings s;
    // Both coordinates lie far beyond a screen, so show() has to ignore them and use 232, 133.
    s.PropLeft = 40000;
    s.PropTop = -30000;
    port.setSettings(s);
    TfmProperies d(port);
    d.show();
    QCOMPARE(d.pos(), QPoint(232, 133));
  }

  void restoringAndSeparatingExcludeEachOther() {
    MemoryPort port;
    zapaslon::core::TSettings s;
    s.AutoSeparate = true;
    s.AutoDelete = true;
    port.setSettings(s);
    TfmProperies d(port);
    d.show();

    // The click goes 6 pixels from the left edge, onto the tick mark: a check box reacts only on
    // its mark and label, and the centre of a wide one can miss both.
    QTest::mouseClick(d.cbAutoRestore, Qt::LeftButton, {}, QPoint(6, d.cbAutoRestore->height() / 2));
    QVERIFY(d.cbAutoRestore->isChecked());
    QVERIFY(!d.cbAutoSeparate->isChecked());
    QVERIFY(!d.cbAutoDelete->isEnabled());
    QVERIFY(d.cbAutoDelete->isChecked());  // greyed out, tick kept

    QTest::mouseClick(d.cbAutoSeparate, Qt::LeftButton, {}, QPoint(6, d.cbAutoSeparate->height() / 2));
    QVERIFY(d.cbAutoSeparate->isChecked());
    QVERIFY(!d.cbAutoRestore->isChecked());
    QVERIFY(d.cbAutoDelete->isEnabled());

    // Unticking does not switch to the other option: both may be off, and AutoDelete is greyed out
    // then as well.
    QTest::mouseClick(d.cbAutoSeparate, Qt::LeftButton, {}, QPoint(6, d.cbAutoSeparate->height() / 2));
    QVERIFY(!d.cbAutoSeparate->isChecked());
    QVERIFY(!d.cbAutoRestore->isChecked());
    QVERIFY(!d.cbAutoDelete->isEnabled());

    // A greyed-out tick is stored as it stands.
    d.BitBtn1->click();
    QVERIFY(port.storedSettings->AutoDelete);
    QVERIFY(!port.storedSettings->AutoSeparate);
  }

  void leavingStoresNothing() {
    MemoryPort port;
    // Puts settings into storedSettings, which the next line dereferences; the copy is taken by
    // value so that it stays as it was whatever the dialog does.
    port.loadSettings();
    const zapaslon::core::TSettings before = *port.storedSettings;
    TfmProperies d(port);
    d.show();
    d.move(400, 300);
    d.cbCheckOnRun->setChecked(true);
    d.cbAutoRun->setChecked(false);
    d.BitBtn2->click();
    QVERIFY(!d.isVisible());
    QCOMPARE(*port.storedSettings, before);
    QCOMPARE(port.settings(), before);
    QVERIFY(port.autoRunEntry);
    // The same dialog object is shown again: it has to reload from the port, or the moved position
    // and the changed ticks would still be there.
    d.show();
    QCOMPARE(d.pos(), QPoint(before.PropLeft, before.PropTop));
    QVERIFY(!d.cbCheckOnRun->isChecked());
  }

  void okStoresTheSwitchesTheRectangleAndTheAutostartEntry() {
    MemoryPort port;
    port.loadSettings();
    TfmProperies d(port);
    // False comes first because loading the defaults has already made the autostart entry, so both
    // passes change it: removed, then made again.
    for (bool autoRun : {false, true}) {
      d.show();
      d.move(350, 250);
      d.resize(620, 610);
      d.cbAutoRun->setChecked(autoRun);
      d.cbAutoReplace->setChecked(true);
      d.cbCheckOnClose->setChecked(false);
      d.seJobs->setValue(autoRun ? 3 : 0);
      d.BitBtn1->click();
      QVERIFY(!d.isVisible());
      QCOMPARE(port.autoRunEntry, autoRun);
      const zapaslon::core::TSettings& stored = *port.storedSettings;
      QCOMPARE(stored.AutoRun, autoRun);
      QVERIFY(stored.AutoReplace);
      QVERIFY(!stored.CheckOnClose);
      QCOMPARE(stored.Jobs, autoRun ? 3 : 0);
      QCOMPARE(QRect(stored.PropLeft, stored.PropTop, stored.PropWidth, stored.PropHeight),
               QRect(350, 250, 620, 610));
      QCOMPARE(port.settings(), stored);  // in force at once
    }
  }

  void theMainWindowOpensTheDialogModally() {
    MemoryPort port;
    TfmZapaslon w(port);
    bool wasModal = false;
    // Queued before trigger(), which returns only when the dialog is closed; the timer fires in
    // the dialog's own event loop. The lambda notes the state and then clicks the button that ends
    // the dialog, without which the test would hang.
    QTimer::singleShot(0, &w, [&] {
      wasModal = w.fmProperies->isVisible() && w.fmProperies->isModal();
      w.fmProperies->BitBtn2->click();
    });
    w.mmProperties->trigger();
    QVERIFY(wasModal);
  }

  void qtOwnTextsAreRussian() {
    // Has to come before the boxes are made, since they take their button texts when created.
    installRussianQtTexts();
    QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QFileDialog dialog;
    // The search below needs Qt's own widgets; a native dialog would offer no button box to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QDialogButtonBox* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Save)->text().remove(u'&'), QStringLiteral("Сохранить"));
  }

  void aboutBoxShowsTheProgramAndOpensItsLinks() {
    TAboutBox box;
    box.show();
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    QCOMPARE(box.ProductName->text(), QStringLiteral("Product Name: Zapaslon"));
    QCOMPARE(box.Version->text(), QStringLiteral("Version 1.5"));
    QVERIFY(!box.ProgramIcon->pixmap().isNull());
    QCOMPARE(box.lbMail->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(box.lbWWW->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(box.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(box.lbMail, Qt::LeftButton);
    QTest::mouseClick(box.lbWWW, Qt::LeftButton);
    // Checked before the indexing below; the entries stand in the order of the clicks, mail first.
    QCOMPARE(testHooks().openedUrls.size(), 2);
    QVERIFY(testHooks().openedUrls[0].startsWith(QStringLiteral("mailto:")));
    QVERIFY(testHooks().openedUrls[0].contains(QStringLiteral("subject=")));
    QCOMPARE(testHooks().openedUrls[1], TAboutBox::webUrl());
    QVERIFY(!box.lbAttention->text().isEmpty());
    QTest::mouseClick(box.OKButton, Qt::LeftButton);
    QCOMPARE(box.result(), int(QDialog::Accepted));
  }
};

QTEST_MAIN(DialogsTest)
#include "test_dialogs.moc"
