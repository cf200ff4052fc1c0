// The inert state and the census of exports in progress: atomics only.
#include "plugin/inert_module.h"

#include <atomic>
#include <cstring>

#include "base/deadline.h"
#include "base/format.h"
#include "base/log.h"
#include "base/system.h"
#include "base/thread.h"

namespace pinwatch {
namespace {

std::atomic<bool> refusing{false};
std::atomic<bool> inert{false};

// The log prefix, copied when the module goes inert: the string it comes from is
// destroyed by the static teardown that follows.
constexpr std::size_t kPrefixSize = 128;
char inertPrefix[kPrefixSize] = {};

// Two words the host sets in one call; a refusal that races a SetCallbacks may pair
// the new callback with the old cookie, so the cookie is stored first and read last.
std::atomic<LogCallback> inertLog{nullptr};
std::atomic<void*> inertCookie{nullptr};

// Each export call in progress holds a slot with its thread's id; more calls at once
// than slots are counted in `overflow`, whose threads are unknown.
constexpr int kSlots = 32;
std::atomic<ThreadId> slots[kSlots] = {};
std::atomic<int> overflow{0};

static_assert(std::atomic<ThreadId>::is_always_lock_free, "the census takes no lock");

std::atomic<ThreadRecordProvider> threadRecordProvider{nullptr};

}  // namespace

void RefuseExportsForUnload() noexcept { refusing.store(true); }

bool ModuleIsUnloading() noexcept { return refusing.load(); }

bool ModuleIsInert() noexcept { return inert.load(); }

void MakeModuleInert() noexcept {
  refusing.store(true);
  // The unload's thread only, once: the prefix is whole before a refusal can read it.
  if (!inert.load()) {
    const std::string& prefix = LogPrefix();
    const std::size_t n = prefix.size() < kPrefixSize - 1 ? prefix.size() : kPrefixSize - 1;
    std::memcpy(inertPrefix, prefix.data(), n);
    inertPrefix[n] = '\0';
    inert.store(true);
  }
}

void KeepInertLogCallback(void* cookie, LogCallback log) noexcept {
  inertLog.store(nullptr);
  inertCookie.store(cookie);
  inertLog.store(log);
}

void ReportInertExport(const char* exportName) noexcept {
  const LogCallback log = inertLog.load();
  if (log == nullptr) {
    return;
  }
  void* cookie = inertCookie.load();
  char line[kLogLineSize];
  FormatText(line, sizeof line,
             "%s%s not done: the module was unloaded while busy and stays inert until the "
             "process ends; restart the host to use it again\n",
             inertPrefix, exportName);
  log(cookie, line);
}

ExportInProgress::ExportInProgress() noexcept : slot_(-1), refused_(false) {
  const ThreadId self = CurrentThreadId();
  for (int i = 0; i < kSlots && slot_ < 0; ++i) {
    ThreadId free = 0;
    if (slots[i].compare_exchange_strong(free, self)) {
      slot_ = i;
    }
  }
  if (slot_ < 0) {
    overflow.fetch_add(1);
  }
  // After the call is counted: an unload that sets the flag and then finds no call
  // counted cannot miss one that got past this check.
  refused_ = refusing.load();
  const ThreadRecordProvider provider = threadRecordProvider.load();
  withoutMemory_ = !refused_ && provider != nullptr && !provider();
}

void SetThreadRecordProvider(ThreadRecordProvider provider) noexcept {
  threadRecordProvider.store(provider);
}

ExportInProgress::~ExportInProgress() {
  if (slot_ >= 0) {
    slots[slot_].store(0);
  } else {
    overflow.fetch_sub(1);
  }
}

bool ExportsEndedForUnload(int boundMs) noexcept {
  const ThreadId self = CurrentThreadId();
  const Deadline deadline = DeadlineAfter(boundMs);
  for (;;) {
    bool othersInside = overflow.load() > 0;
    for (const std::atomic<ThreadId>& slot : slots) {
      const ThreadId holder = slot.load();
      if (holder == self) {
        return false;
      }
      othersInside = othersInside || holder != 0;
    }
    if (!othersInside) {
      return true;
    }
    if (SteadyClock::now() >= deadline) {
      return false;
    }
    PauseMilliseconds(1);
  }
}

bool ThisThreadIsInsideAnExport() noexcept {
  const ThreadId self = CurrentThreadId();
  for (const std::atomic<ThreadId>& slot : slots) {
    if (slot.load() == self) {
      return true;
    }
  }
  return false;
}

}  // namespace pinwatch
