// The floors that the plugin's figures are measured against, in the same run: the
// least that the same work takes when nothing of the plugin is in the way. Each is
// built from the platform's own threads, waits and sockets, as the plugin is; one
// implementation per platform (floors_posix.cpp, floors_win.cpp).
//
// Threads: every function runs on the calling (benchmark) thread and ends the
// threads it starts before it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pinwatch::bench {

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to);

// Starts the socket library for the floors' own sockets (Winsock; nothing natively).
bool StartSocketLibrary();

// CPU time of the whole process, user and system, all threads, in seconds.
double ProcessCpuSeconds();

// What the process holds: threads, open descriptors (natively) or handles (Windows),
// and memory (natively the resident set, on Windows the committed private bytes).
struct Holdings {
  int threads = 0;
  long handles = 0;
  double memoryKib = 0;
};
Holdings TakeHoldings();

// One status exchange with the module on 127.0.0.1:`port`, the work a poll is made
// of and nothing more, without blocking: connect (and wait until connected), one
// send of the request, receives until the module closes (waiting only when a
// receive would block), the tag read. False when any step failed (each wait is at
// most 3 s) or the reply held no eight digits; else `*state` is their byte.
bool NonBlockingExchange(int port, std::uint8_t* state);
// The same exchange with blocking calls.
bool BlockingExchange(int port, std::uint8_t* state);

// What the floors of Connect and Disconnect spend on the work the two calls are
// specified with besides the thread: the settings file read whole (opened, read,
// closed: the least that sees a user's edits) and, at Connect, the screen size that
// the window entries are checked against.
struct SpecifiedWork {
  std::string settingsPath;  // the plugin's settings file, in the platform's 8-bit text
  double seconds = 0;        // out: the time the last floor spent on it
};

// The floor of Connect -> first state: the settings file read and the screen size
// asked, then a fresh thread makes one NonBlockingExchange. `*seconds` runs from
// the file's open until that thread has read the state, the span the plugin's
// figure covers between Connect and the state callback.
bool FreshThreadExchange(int port, SpecifiedWork& work, std::uint8_t* state, double* seconds);

// The floor of Disconnect: a fresh thread blocks in a wait on an event (a pipe
// natively, an event object on Windows); `delayMs` later the settings file is read
// and the thread woken and joined. `*seconds` runs from the file's open to the
// return of the join.
bool WakeAndJoin(int delayMs, SpecifiedWork& work, double* seconds);

// The floor of the idle cost: a bare thread that sleeps 20 ms in a loop, for
// `seconds` of wall time. Returns the process's CPU seconds meanwhile and the
// wall time measured.
bool BareLoopCpu(double seconds, double* cpuSeconds, double* wallSeconds);

}  // namespace pinwatch::bench
