#include "app/program_port.h"

#include <QCoreApplication>

#include "app/core_port.h"

namespace zapaslon::app {

std::unique_ptr<BackendPort> makeProgramPort() {
  return std::make_unique<CorePort>(QCoreApplication::applicationFilePath().toStdString());
}

}  // namespace zapaslon::app
