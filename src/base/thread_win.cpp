// Thread over the Windows API: CreateThread, running at once. A new thread starts at
// normal priority whatever its creator's, and nothing of it needs its handle before
// it runs, so it is not created suspended to be given that priority and resumed:
// under Wine each of those two calls is a round trip to wineserver.
//
// Every thread of this file ends the same way: its last step sets its `finished`
// word and exits, and no instruction of this module runs on it once the word is
// set. That is what lets Release wait for the word even under the loader lock, where
// waiting for the thread itself would deadlock: a thread's exit takes the loader
// lock to send DLL_THREAD_DETACH, and FreeLibrary holds that lock while it runs
// DllMain and the static destructors. The word is plain memory, not an event object:
// under Wine making, setting and closing an event per thread is three round trips
// to wineserver, one of them on the way of every Join.
#include <windows.h>

#include <new>

#include "base/deadline.h"
#include "base/thread.h"

#if !defined(__i386__)
#error "the thread's last step is written for 32-bit x86"
#endif

namespace pinwatch {

struct Thread::State {
  Procedure procedure = nullptr;
  void* argument = nullptr;
  HANDLE thread = nullptr;
  volatile LONG finished = 0;  // 1 once the procedure has returned
  // kernel32's own entry points (from GetProcAddress, not this module's imports).
  void* interlockedExchange = nullptr;
  void* exitThread = nullptr;
};

namespace {

// Sets `*finished` to 1 and ends the thread, with kernel32's InterlockedExchange
// returning straight into ExitThread(0): the frame built here makes ExitThread its
// return address,
//   [esp]     exitThread  InterlockedExchange's return address
//   [esp+4]   finished    its target   } popped by its stdcall return
//   [esp+8]   1           its value    }
//   [esp+12]  0           ExitThread's return address (it never returns)
//   [esp+16]  0           ExitThread's exit code
// so after the word is set only system code runs on this thread, and the loader
// may unmap the module while the thread waits inside ExitThread for the loader
// lock. (A shadow stack would refuse the return; 32-bit processes have none.)
[[noreturn]] void SignalDoneAndExit(volatile LONG* finished, void* interlockedExchange,
                                    void* exitThread) {
  __asm__ volatile(
      "pushl $0\n\t"
      "pushl $0\n\t"
      "pushl $1\n\t"
      "pushl %0\n\t"
      "pushl %2\n\t"
      "jmp *%1"
      :
      : "r"(finished), "r"(interlockedExchange), "r"(exitThread)
      : "memory");
  __builtin_unreachable();
}

bool Finished(const Thread::State& state) {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&state.finished), 0, 0) != 0;
}

// The thread's start, and the reason an unload may let it go unjoined: once the
// procedure has returned, the thread reads the three values it needs into
// registers and leaves through SignalDoneAndExit. The module's data (the state,
// the procedure's object) is no longer touched when `finished` is set, and its code is
// no longer executed, so the waiter may free the state and the loader may unmap
// the module at once. The procedure ends promptly on a stop request: every wait of
// the polling thread wakes on it.
DWORD WINAPI RunThread(LPVOID parameter) {
  auto* state = static_cast<Thread::State*>(parameter);
  state->procedure(state->argument);
  SignalDoneAndExit(&state->finished, state->interlockedExchange, state->exitThread);
}

void* SystemEntry(HMODULE kernel, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(kernel, name));
}

}  // namespace

ThreadId CurrentThreadId() { return static_cast<ThreadId>(GetCurrentThreadId()); }

bool Thread::Start(Procedure procedure, void* argument) {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) {
    return false;
  }
  State* state = nullptr;
  try {
    state = new State;
  } catch (const std::bad_alloc&) {
    return false;
  }
  state->procedure = procedure;
  state->argument = argument;
  state->interlockedExchange = SystemEntry(kernel, "InterlockedExchange");
  state->exitThread = SystemEntry(kernel, "ExitThread");
  if (state->interlockedExchange == nullptr || state->exitThread == nullptr) {
    delete state;
    return false;
  }
  // The thread reads only what was stored before it starts; its handle is for Join
  // and Release, on this thread.
  const HANDLE thread = CreateThread(nullptr, 0, &RunThread, state, 0, nullptr);
  if (thread == nullptr) {
    delete state;
    return false;
  }
  state->thread = thread;
  state_ = state;
  return true;
}

void Thread::Join() {
  WaitForSingleObject(state_->thread, INFINITE);
  CloseHandle(state_->thread);
  delete state_;
  state_ = nullptr;
}

bool Thread::Release(int boundMs) {
  // Looked at every millisecond: Release serves an unload only, and the procedure
  // ends promptly once asked to. Neither Sleep nor the steady clock takes a lock,
  // the loader's included. No condition variable: the thread's last step may run
  // no code of this module after it has set its word, so it can wake no waiter.
  const Deadline deadline = DeadlineAfter(boundMs);
  bool done = Finished(*state_);
  while (!done && SteadyClock::now() < deadline) {
    Sleep(1);
    done = Finished(*state_);
  }
  CloseHandle(state_->thread);
  if (done) {
    delete state_;
  }
  // Otherwise the thread still needs its state and will still set its word there:
  // the state stays with it, for good.
  state_ = nullptr;
  return done;
}

}  // namespace pinwatch
