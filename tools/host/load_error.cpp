// PlainLoadError: the loader's reason with the common Windows errors in plain words.
#include "host/load_error.h"

namespace pinwatch::host {

namespace {

// Rewrites two loader reasons, recognised by a leading "error N", into advice that keeps the
// original text in parentheses, and hands any other reason back untouched.
bool StartsWithCode(const std::string& reason, const std::string& code) {
  const std::string head = "error " + code;
  // The code must end the text or be followed by a colon, so "error 1930: x" does not pass for
  // 193.
  return reason.compare(0, head.size(), head) == 0 &&
         (reason.size() == head.size() || reason[head.size()] == ':');
}

}  // namespace

std::string PlainLoadError(const std::string& reason) {
  if (StartsWithCode(reason, "193")) {
    return "not a 32-bit Windows DLL; pinwatch-host.exe loads the Pinwatch.dll of the release "
           "ZIP (Pinwatch.so is the Linux build, a 64-bit DLL does not load) (" +
           reason + ")";
  }
  if (StartsWithCode(reason, "126")) {
    return "file not found (or a DLL it needs is missing); check the path, relative to the "
           "current folder (Pinwatch.dll needs only DLLs every Windows has) (" +
           reason + ")";
  }
  return reason;
}

}  // namespace pinwatch::host
