// Exceptions of the archive engine.
//
// The engine signals the failures it detects itself by a numbered code (the
// message table in engine/messages.h). A component hands the code to its
// OnError event (ReportError) and usually also throws an E_RAISE carrying the
// code's text (RaiseError, both members of TZipCommon in
// engine/component.h); the component's Execute catches E_RAISE so that a run
// ends quietly. Failures of the file layer are not engine errors: they are
// thrown as EInOutError (a read or write the file layer reports as failed)
// or EFOpenError (a file that cannot be created or opened, such as a failed
// temporary name), both of which pass through Execute's handler for engine
// errors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/messages.h"

namespace zapaslon::engine {

// Base of every exception the engine throws.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// An engine error: the text is the message of its code.
class E_RAISE : public Exception {
 public:
  explicit E_RAISE(int32_t code);
  // For a code the table does not hold the text is "Error <code>".
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// The compressor's match consistency check failed.
class EInvalidMatch : public Exception {
 public:
  EInvalidMatch(int64_t start, int64_t match, int64_t length);
};

// The file layer could not open or create a file.
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& message) : Exception(message) {}
};

// The file layer reported a read or write as failed.
class EInOutError : public Exception {
 public:
  explicit EInOutError(const std::string& message) : Exception(message) {}
};

// The text of an E_RAISE for code: its message, or "Error <code>" for a
// number outside the table.
std::string ErrorText(int32_t code);

}  // namespace zapaslon::engine
