// The backend the program runs on.
#pragma once

#include <memory>

#include "app/backend_port.h"

namespace zapaslon::app {

std::unique_ptr<BackendPort> makeProgramPort();

}  // namespace zapaslon::app
