#include "app/program_port.h"

#include <QCoreApplication>

#include "app/core_port.h"
#include "app/memory_port.h"

namespace zapaslon::app {

std::unique_ptr<BackendPort> makeProgramPort() {
#ifdef ZAPASLON_HAVE_CORE_PORT
  return std::make_unique<CorePort>(QCoreApplication::applicationFilePath().toStdString());
#else
  // A build without the backup core runs on the in-memory backend: the
  // windows work, nothing is stored.
  return std::make_unique<MemoryPort>();
#endif
}

}  // namespace zapaslon::app
