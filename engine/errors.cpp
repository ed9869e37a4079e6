/*
 * Turns error codes into text and gives a component one path for its failures: RaiseError goes
 * through ReportError first, so the OnError handler runs before the stack unwinds.
 */
#include "engine/errors.h"

#include <cstdio>

#include "engine/component.h"

namespace zapaslon::engine {

std::string ErrorText(int32_t code) {
  auto text = MessageText(code);
  if (!text.empty()) return std::string(text);
  return "Error " + std::to_string(code);
}

E_RAISE::E_RAISE(int32_t code) : Exception(ErrorText(code)), code_(code) {}

namespace {
std::string matchText(int64_t start, int64_t match, int64_t length) {
  // The fixed text takes 26 characters and each 64-bit number at most 20, so the longest result is
  // 86 plus the terminator.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "Start: %lld, Match: %lld, Length: %lld", static_cast<long long>(start),
                static_cast<long long>(match), static_cast<long long>(length));
  return buffer;
}
}  // namespace

EInvalidMatch::EInvalidMatch(int64_t start, int64_t match, int64_t length)
    : Exception(matchText(start, match, length)) {}

void TZipCommon::ReportError(const std::string& FN, const std::string& VolumeID, int32_t ECode) {
  if (Designing_) {
    // A designer shows the report itself; nothing reaches OnError.
    if (DesignWarning) DesignWarning(FN + '\r' + ErrorText(ECode) + ".");
    return;
  }
  if (OnError) OnError(*this, FN, VolumeID, ECode);
}

void TZipCommon::RaiseError(const std::string& FN, const std::string& VolumeID, int32_t ECode) {
  ReportError(FN, VolumeID, ECode);
  // Reached in the design state and with no handler set too, so RaiseError does not return to its
  // caller.
  throw E_RAISE(ECode);
}

}  // namespace zapaslon::engine
