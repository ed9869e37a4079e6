// Process ids for the tests of what a run leaves behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zapaslon::testsupport {

// The id of a process that existed and is gone: a child that ended at once
// and was reaped (its id is free until the system hands it out again, which
// takes a full turn of the id space).
inline int64_t goneProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace zapaslon::testsupport
