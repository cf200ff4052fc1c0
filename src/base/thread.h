// Thread: one thread of the platform's own (CreateThread on Windows, pthreads
// elsewhere) that runs a procedure of this module, and the two ways to end with it:
// Join, the ordinary one, and Release, the one a module unload can use.
//
// Contract: Start, Join, Release and IsJoinable belong to one controlling thread.
// Join waits for the thread itself and so must not run where the thread's exit
// cannot proceed (on Windows: under the loader lock, as in DllMain or a static
// destructor at unload). Release waits only until the procedure has returned and
// the thread can run no more code of this module; that is safe everywhere, also
// under the loader lock. The implementation is thread_win.cpp or thread_posix.cpp.
#pragma once

#include <cstdint>

namespace pinwatch {

// Identifies a running thread: two threads that run at the same time never share
// one, and no thread has 0. A thread's identifier may be reused once it has ended.
using ThreadId = std::uintptr_t;
ThreadId CurrentThreadId();

class Thread {
 public:
  using Procedure = void (*)(void* argument);

  Thread() = default;
  // Joins a thread that was started and neither joined nor released.
  ~Thread() {
    if (IsJoinable()) {
      Join();
    }
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `procedure(argument)` on a new thread of normal priority. Returns false,
  // with nothing started, when the system gives no thread. Not while running.
  bool Start(Procedure procedure, void* argument);

  // Waits until the thread has ended, then releases it.
  void Join();

  // Waits up to `boundMs` milliseconds (0: not at all) until the procedure has
  // returned, then releases the thread without waiting for its exit. Returns whether
  // the procedure had returned; if not, the thread is left running on its own, and
  // whatever its procedure uses must stay valid until it returns. The thread itself
  // may release itself too (an unload on that thread), with a bound of 0.
  bool Release(int boundMs);

  // A thread was started and is neither joined nor released: also once its
  // procedure has returned, since the thread still waits to be ended with.
  bool IsJoinable() const { return state_ != nullptr; }

  // What the platform keeps for one started thread; opaque outside thread_*.cpp.
  struct State;

 private:
  State* state_ = nullptr;
};

}  // namespace pinwatch
