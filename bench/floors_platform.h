// The platform pieces that the floors (floors.cpp) are made of, one implementation
// per platform (floors_posix.cpp, floors_win.cpp): the platform's own threads, an
// event that wakes a waiting thread, the plain sleep of one pass, and the status
// exchange over the platform's sockets. ProcessCpuSeconds and StartSocketLibrary
// of floors.h live there too.
#pragma once

#include <cstdint>
#include <string>

namespace pinwatch::bench {

// A thread of the platform's own (pthread_create, CreateThread) running one body.
class FloorThread {
 public:
  using Body = void (*)(void* opaque);
  FloorThread() = default;
  FloorThread(const FloorThread&) = delete;
  FloorThread& operator=(const FloorThread&) = delete;

  // Starts `body(opaque)`; false when no thread could be made.
  bool Start(Body body, void* opaque);
  // Waits for the end of a started thread and releases it.
  void Join();

  // What the thread runs, for the platform's thread procedure.
  void Run() { body_(opaque_); }

 private:
  Body body_ = nullptr;
  void* opaque_ = nullptr;
  std::uintptr_t handle_ = 0;
};

// An event that one thread waits for and another sets once.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool valid() const { return valid_; }
  // Blocks until Set.
  void Wait();
  bool Set();

 private:
  bool valid_ = false;
  std::intptr_t handles_[2] = {-1, -1};
};

// Sleeps 20 ms, the plainest way the platform has.
void SleepOnePass();

// Opens the file at `path`, reads it whole and closes it; false when it cannot be
// opened.
bool ReadWholeFile(const std::string& path);
// Asks the system for the primary screen's size, as Connect does (nothing natively,
// where the plugin has no screen to ask).
void AskScreenSize();

// One status exchange with the module on 127.0.0.1:`port`; see floors.h.
bool Exchange(int port, bool nonBlocking, std::uint8_t* state);

}  // namespace pinwatch::bench
