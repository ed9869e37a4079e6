// Build tool: writes the program's icon as PNG files for the icon theme.
//   zapaslon-make-icon OUTDIR SIZE...   writes OUTDIR/zapaslon-SIZE.png
#include <QGuiApplication>
#include <QString>

#include "app/icon.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  for (int i = 2; i < argc; ++i) {
    const int size = QString::fromLocal8Bit(argv[i]).toInt();
    if (size <= 0) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/zapaslon-%1.png").arg(size);
    if (!zapaslon::app::paintProgramIcon(size).save(path, "PNG")) return 1;
  }
  return 0;
}
