// The floors, over the platform pieces of floors_platform.h.
#include "floors.h"

#include <atomic>
#include <thread>

#include "floors_platform.h"

namespace pinwatch::bench {
namespace {

// Composes the platform's thread, event, sleep and exchange into timed floors. The two floors that
// take a SpecifiedWork time the settings work within their total and also report it alone. Jobs,
// events and stop flags live on the caller's stack and reach the thread as a bare pointer, so
// every path that started a thread joins it before returning.
struct ExchangeJob {
  int port = 0;
  bool ok = false;
  std::uint8_t state = 0;
  Clock::time_point done;
};

void RunExchange(void* opaque) {
  auto* job = static_cast<ExchangeJob*>(opaque);
  job->ok = Exchange(job->port, true, &job->state);
  // Stamped on the thread itself, so the cost of the join stays out of the span.
  job->done = Clock::now();
}

void WaitFor(void* opaque) { static_cast<WakeEvent*>(opaque)->Wait(); }

void SleepInPasses(void* opaque) {
  const auto* stop = static_cast<std::atomic<bool>*>(opaque);
  // Relaxed is enough: the flag publishes no other data.
  while (!stop->load(std::memory_order_relaxed)) {
    SleepOnePass();
  }
}

}  // namespace

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

bool NonBlockingExchange(int port, std::uint8_t* state) { return Exchange(port, true, state); }

bool BlockingExchange(int port, std::uint8_t* state) { return Exchange(port, false, state); }

bool FreshThreadExchange(int port, SpecifiedWork& work, std::uint8_t* state, double* seconds) {
  ExchangeJob job;
  job.port = port;
  FloorThread thread;
  const Clock::time_point start = Clock::now();
  if (!ReadWholeFile(work.settingsPath)) {
    return false;
  }
  AskScreenSize();
  work.seconds = SecondsBetween(start, Clock::now());
  if (!thread.Start(&RunExchange, &job)) {
    return false;
  }
  // The join also makes the job's plain fields readable here without atomics.
  thread.Join();
  *state = job.state;
  *seconds = SecondsBetween(start, job.done);
  return job.ok;
}

bool WakeAndJoin(int delayMs, SpecifiedWork& work, double* seconds) {
  WakeEvent event;
  FloorThread thread;
  if (!event.valid() || !thread.Start(&WaitFor, &event)) {
    return false;
  }
  // Gives the thread time to block in its wait before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  const Clock::time_point start = Clock::now();
  const bool read = ReadWholeFile(work.settingsPath);
  work.seconds = SecondsBetween(start, Clock::now());
  // Set comes first in the condition so that a failed read still wakes the thread; otherwise the
  // join would never return.
  const bool woken = event.Set() && read;
  thread.Join();
  *seconds = SecondsBetween(start, Clock::now());
  return woken;
}

bool BareLoopCpu(double seconds, double* cpuSeconds, double* wallSeconds) {
  std::atomic<bool> stop{false};
  FloorThread thread;
  const double cpuBefore = ProcessCpuSeconds();
  const Clock::time_point start = Clock::now();
  if (!thread.Start(&SleepInPasses, &stop)) {
    return false;
  }
  std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));
  // Read while the thread still lives: a thread's time may leave the count with it.
  *cpuSeconds = ProcessCpuSeconds() - cpuBefore;
  *wallSeconds = SecondsBetween(start, Clock::now());
  // Set after both readings, since the join may last the rest of a 20 ms pass.
  stop.store(true);
  thread.Join();
  return true;
}

}  // namespace pinwatch::bench
