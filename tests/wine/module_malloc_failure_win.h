// Makes one allocation of a loaded DLL fail, the way it fails when the heap is
// exhausted. The DLL brings its own C++ runtime, so the test program's heap hook does
// not reach its operator new; that calls msvcrt's malloc through the DLL's import
// table, and this replaces that one entry while it lives. Only the thread that armed
// it sees a failure (one, or every one until stopped); every other call goes to the
// real malloc.
#pragma once

#include <windows.h>

namespace pinwatch::test {

class ModuleMallocFailure {
 public:
  // Redirects the malloc import of `module`; hooked() says whether it was found.
  explicit ModuleMallocFailure(HMODULE module);
  // Puts the real entry back.
  ~ModuleMallocFailure();
  ModuleMallocFailure(const ModuleMallocFailure&) = delete;
  ModuleMallocFailure& operator=(const ModuleMallocFailure&) = delete;

  bool hooked() const { return entry_ != nullptr; }
  // The next malloc of the module on the calling thread returns null.
  void FailNextOnThisThread();
  // Every malloc of the module on the calling thread returns null, until Stop.
  void FailEveryOnThisThread();
  void Stop();
  // Whether an armed failure has happened since the last arming.
  bool failed() const;

 private:
  void** entry_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace pinwatch::test
