#include "app/program_port.h"

#include "app/memory_port.h"

namespace zapaslon::app {

// Until the windows are wired to the backup core, the program runs on the
// in-memory backend: nothing is stored.
std::unique_ptr<BackendPort> makeProgramPort() { return std::make_unique<MemoryPort>(); }

}  // namespace zapaslon::app
