// Thread over pthreads (the native build).
//
// The thread marks its procedure's end under a mutex; Release waits for that mark
// and then joins, which after the mark only waits for the few instructions that
// return into the C library. A thread given up by Release frees its state itself.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "base/thread.h"

namespace pinwatch {

struct Thread::State {
  Procedure procedure = nullptr;
  void* argument = nullptr;
  pthread_t thread{};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;       // guarded by mutex: the procedure has returned
  bool abandoned = false;  // guarded by mutex: nobody joins; the thread frees the state
};

namespace {

void* RunThread(void* parameter) {
  auto* state = static_cast<Thread::State*>(parameter);
  state->procedure(state->argument);
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    abandoned = state->abandoned;
    state->ended.notify_all();
  }
  if (abandoned) {
    delete state;
  }
  return nullptr;
}

}  // namespace

ThreadId CurrentThreadId() { return static_cast<ThreadId>(pthread_self()); }

Thread::~Thread() {
  if (IsRunning()) {
    Join();
  }
}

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
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    done = state_->ended.wait_for(lock, std::chrono::milliseconds(boundMs < 0 ? 0 : boundMs),
                                  [this] { return state_->done; });
    if (!done) {
      state_->abandoned = true;
    }
  }
  if (done) {
    Join();
  } else {
    pthread_detach(state_->thread);
    state_ = nullptr;  // the thread frees it once its procedure returns
  }
  return done;
}

}  // namespace pinwatch
