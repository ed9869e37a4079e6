/*
 * Builds the process-wide context on first use.
 */
#include "engine/context.h"

namespace zapaslon::engine {

EngineContext& EngineContext::global() {
  // Concurrent first calls still construct it once.
  static EngineContext instance;
  return instance;
}

}  // namespace zapaslon::engine
