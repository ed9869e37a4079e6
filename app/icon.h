// The program's icon, painted in code so that it needs no image plugin: a
// blue tile with a store box and an arrow going into it. The same picture is
// in resources/zapaslon.svg for the desktop's icon theme.
#pragma once

#include <QIcon>
#include <QImage>

namespace zapaslon::app {

QImage paintProgramIcon(int size);
QIcon programIcon();

}  // namespace zapaslon::app
