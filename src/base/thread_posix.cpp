// Thread over pthreads (the native build).
//
// The thread marks its procedure's end under a mutex; Release waits for that mark
// and then joins, which after the mark only waits for the few instructions that
// return into the C library. A thread given up by Release frees its state itself,
// so Release touches nothing of that state once it has marked it given up.
// Straight on pthreads, as the module's other locks are: no C++ runtime mutex.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "base/thread.h"

namespace pinwatch {

struct Thread::State {
  Procedure procedure = nullptr;
  void* argument = nullptr;
  pthread_t thread{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ended = PTHREAD_COND_INITIALIZER;  // Start puts it on the monotonic clock
  bool done = false;                                // guarded by mutex: the procedure has returned
  bool abandoned = false;  // guarded by mutex: nobody joins; the thread frees the state

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    pthread_cond_destroy(&ended);
    pthread_mutex_destroy(&mutex);
  }
};

namespace {

void* RunThread(void* parameter) {
  auto* state = static_cast<Thread::State*>(parameter);
  state->procedure(state->argument);
  pthread_mutex_lock(&state->mutex);
  state->done = true;
  const bool abandoned = state->abandoned;
  pthread_cond_broadcast(&state->ended);
  pthread_mutex_unlock(&state->mutex);
  if (abandoned) {
    delete state;
  }
  return nullptr;
}

}  // namespace

ThreadId CurrentThreadId() { return static_cast<ThreadId>(pthread_self()); }

Thread::~Thread() {
  if (IsJoinable()) {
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
  pthread_condattr_t clock;
  pthread_condattr_init(&clock);
  pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
  const int made = pthread_cond_init(&state->ended, &clock);
  pthread_condattr_destroy(&clock);
  if (made != 0) {
    delete state;
    return false;
  }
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
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  const long long ms = boundMs < 0 ? 0 : boundMs;
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&state_->mutex);
  int waited = 0;
  while (!state_->done && waited != ETIMEDOUT) {
    waited = pthread_cond_timedwait(&state_->ended, &state_->mutex, &until);
  }
  const bool done = state_->done;
  if (done) {
    pthread_mutex_unlock(&state_->mutex);
    Join();
    return true;
  }
  // Once unlocked, the record is the thread's: it frees it as soon as its procedure
  // returns, which may be at once. Only the copy of the handle is used after that.
  state_->abandoned = true;
  const pthread_t thread = state_->thread;
  pthread_mutex_unlock(&state_->mutex);
  state_ = nullptr;
  pthread_detach(thread);
  return false;
}

}  // namespace pinwatch
