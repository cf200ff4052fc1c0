// Planted lookups on threads of the test's own.
#include "planted_lookup.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pinwatch::test {
namespace {

std::atomic<LookUpFunction> planted{nullptr};
std::atomic<int> held{0};

// How many planted lookups' functions have not returned yet. Never destroyed: a
// thread may come by late.
struct Running {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
Running& TheRunning() {
  static Running* running = new Running;
  return *running;
}

// What the lookup's thread and the lookup share; the last to let go frees it.
struct Answer {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // guarded by mutex, as are the two below
  int error = 0;
  SocketAddress address;
};

class PlantedLookup final : public NameLookup {
 public:
  explicit PlantedLookup(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) { ++held; }
  ~PlantedLookup() override { --held; }
  PlantedLookup(const PlantedLookup&) = delete;
  PlantedLookup& operator=(const PlantedLookup&) = delete;

  WaitResult Wait(Deadline deadline, const StopSignal& stop) override {
    std::unique_lock<std::mutex> lock(answer_->mutex);
    for (;;) {
      if (stop.IsRequested()) {
        return WaitResult::kStopped;
      }
      if (answer_->done) {
        return WaitResult::kReady;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        return WaitResult::kTimedOut;
      }
      // The stop signal is not a condition of ours: look at it every millisecond.
      answer_->ended.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                        deadline - now, std::chrono::milliseconds(1)));
    }
  }

  int Finish(SocketAddress* address) override {
    int error = 0;
    {
      std::lock_guard<std::mutex> lock(answer_->mutex);
      error = answer_->error;
      if (error == 0 && address != nullptr) {
        *address = answer_->address;
      }
    }
    delete this;
    return error;
  }

 private:
  std::shared_ptr<Answer> answer_;
};

NameLookup* StartPlanted(const char* host, int port, int* error) {
  const LookUpFunction lookUp = planted.load();
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard<std::mutex> lock(TheRunning().mutex);
    ++TheRunning().count;
  }
  std::thread([lookUp, name = std::string(host), port, answer] {
    SocketAddress address;
    const int result = lookUp(name.c_str(), port, &address);
    {
      std::lock_guard<std::mutex> lock(answer->mutex);
      answer->error = result;
      answer->address = address;
      answer->done = true;
      answer->ended.notify_all();
    }
    Running& running = TheRunning();
    std::lock_guard<std::mutex> lock(running.mutex);
    --running.count;
    running.changed.notify_all();
  }).detach();
  *error = 0;
  return new PlantedLookup(std::move(answer));
}

}  // namespace

StartNameLookupFunction PlantLookUp(LookUpFunction lookUp) {
  planted.store(lookUp);
  return &StartPlanted;
}

int PlantedLookupsHeld() { return held.load(); }

bool WaitUntilPlantedLookupsEnded(std::chrono::milliseconds timeout) {
  Running& running = TheRunning();
  std::unique_lock<std::mutex> lock(running.mutex);
  return running.changed.wait_for(lock, timeout, [&] { return running.count == 0; });
}

}  // namespace pinwatch::test
