// The silent resolver's gate.
#include "silent_resolver.h"

#include <condition_variable>
#include <mutex>

namespace pinwatch::test {
namespace {

// Holds lookups at a gate shared by all callers, with one mutex and one condition variable for its
// state and counts. LookUp counts itself in, sleeps until the gate is open and counts itself out;
// Arm shuts the gate and Release opens it. The gate starts open, so a lookup before the first Arm
// returns at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;  // guarded by mutex, as are the counts
  int calls = 0;
  int blocked = 0;
};

// Never destroyed: a worker may come by late, even after the tests have ended.
Gate& TheGate() {
  static Gate* gate = new Gate;
  return *gate;
}

}  // namespace

int SilentResolver::LookUp(const char*, int, SocketAddress*) {
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  ++gate.calls;
  ++gate.blocked;
  // Wakes WaitForCalls and WaitForBlocked before this thread sleeps and gives up the mutex.
  gate.changed.notify_all();
  gate.changed.wait(lock, [&] { return gate.open; });
  --gate.blocked;
  gate.changed.notify_all();
  return kLateAnswer;
}

void SilentResolver::Arm() {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.open = false;
  // The blocked count is left alone, since it tracks threads still inside LookUp.
  gate.calls = 0;
}

int SilentResolver::calls() {
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.calls;
}

bool SilentResolver::WaitForCalls(int count, std::chrono::milliseconds timeout) {
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  return gate.changed.wait_for(lock, timeout, [&] { return gate.calls >= count; });
}

bool SilentResolver::WaitForBlocked(int count, std::chrono::milliseconds timeout) {
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  return gate.changed.wait_for(lock, timeout, [&] { return gate.blocked >= count; });
}

bool SilentResolver::Release(std::chrono::milliseconds timeout) {
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
  // The gate stays open afterwards, so a worker arriving late passes straight through.
  return gate.changed.wait_for(lock, timeout, [&] { return gate.blocked == 0; });
}

}  // namespace pinwatch::test
