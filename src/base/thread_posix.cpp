// Thread over pthreads (the native build).
//
// The thread marks its procedure's end under a mutex; Release waits for that mark
// and then joins, which after the mark only waits for the few instructions that
// return into the C library. A thread given up by Release frees its state itself,
// so Release touches nothing of that state once it has marked it given up.
// On the module's own Mutex and ConditionVariable: no C++ runtime mutex.
#include <pthread.h>

#include <new>

#include "base/deadline.h"
#include "base/mutex.h"
#include "base/thread.h"

namespace pinwatch {

struct Thread::State {
  Procedure procedure = nullptr;
  void* argument = nullptr;
  pthread_t thread{};
  Mutex mutex;
  ConditionVariable ended;
  bool done = false;       // guarded by mutex: the procedure has returned
  bool abandoned = false;  // guarded by mutex: nobody joins; the thread frees the state
};

namespace {

void* RunThread(void* parameter) {
  auto* state = static_cast<Thread::State*>(parameter);
  state->procedure(state->argument);
  bool abandoned = false;
  {
    const ScopedLock<Mutex> lock(state->mutex);
    state->done = true;
    abandoned = state->abandoned;
    state->ended.NotifyAll();
  }
  if (abandoned) {
    delete state;
  }
  return nullptr;
}

}  // namespace

ThreadId CurrentThreadId() { return static_cast<ThreadId>(pthread_self()); }

bool Thread::Start(Procedure procedure, void* argument) {
  State* state = nullptr;
  try {
    state = new State;
  } catch (const std::bad_alloc&) {
    return false;
  }
  state->procedure = procedure;
  state->argument = argument;
  if (pthread_create(&state->thread, nullptr, &RunThread, state) != 0) {
    delete state;
    return false;
  }
  state_ = state;
  return true;
}

void Thread::Join() {
  pthread_join(state_->thread, nullptr);
  delete state_;
  state_ = nullptr;
}

bool Thread::Release(int boundMs) {
  const Deadline deadline = DeadlineAfter(boundMs);
  State* const state = state_;
  state->mutex.Lock();
  const bool done = state->ended.WaitUntil(state->mutex, deadline, [state] { return state->done; });
  if (done) {
    state->mutex.Unlock();
    Join();
    return true;
  }
  // Once unlocked, the record is the thread's: it frees it as soon as its procedure
  // returns, which may be at once. Only the copy of the handle is used after that.
  state->abandoned = true;
  const pthread_t thread = state->thread;
  state->mutex.Unlock();
  state_ = nullptr;
  pthread_detach(thread);
  return false;
}

}  // namespace pinwatch
