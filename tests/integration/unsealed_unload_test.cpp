// An unload where the module cannot be pinned, as on kernels without mseal (before
// Linux 6.10): the test process refuses the call itself, through a seccomp filter
// that answers ENOSYS. A host callback that outlasts the unload's 5 s bound is then
// waited for: dlclose returns only after the callback has returned into the module
// and the polling thread has ended, the module is gone, and the process lives on.
// Its own program: the filter stays with the process.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "integration/held_callback.h"
#include "support/acting_host.h"
#include "support/loaded_plugin.h"
#include "support/module_setup.h"
#include "support/process_census.h"

#ifndef SYS_mseal
#define SYS_mseal 462
#endif

namespace pinwatch::test {
namespace {

using std::chrono::seconds;

#if defined(__x86_64__)
constexpr unsigned kThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kThisArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kThisArchitecture = 0;
#endif

// Only a hang reaches this.
constexpr auto kHangBound = seconds(10);
// How long the process runs on after the unload, watching for a late callback and
// for a thread that returns into unmapped code.
constexpr auto kQuietWatch = seconds(1);

// From now on, this thread and those it starts get ENOSYS for mseal. False, with
// the reason in `problem`, when the filter could not be installed.
bool RefuseSealing(std::string& problem) {
  if (kThisArchitecture == 0) {
    problem = "no filter written for this architecture";
    return false;
  }
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mseal, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) != 0) {
    problem = std::string("seccomp: ") + std::strerror(errno);
    return false;
  }
  errno = 0;
  if (syscall(SYS_mseal, 0UL, 0UL, 0UL) != -1 || errno != ENOSYS) {
    problem = "mseal is still answered";
    return false;
  }
  return true;
}

TEST(UnsealedUnloadTest, ACallbackPastTheBoundIsWaitedForAndTheHostLives) {
  if (!SocketsStayOnLoopback()) {
    GTEST_SKIP() << "not inside a loopback-only network namespace";
  }
  std::string problem;
  ASSERT_TRUE(RefuseSealing(problem)) << problem;
  PolledSim sim({"--inputs", "11010010"});
  ASSERT_TRUE(sim.running()) << sim.problem();
  const int threadsBefore = BaselineThreadCount();

  HeldCall held;
  held.holdFor = seconds(8);  // past the unload's 5 s bound, whatever the unload does
  HostRecorder host;
  LoadedPlugin plugin(BuiltModulePath());
  ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
  const std::string copy = plugin.modulePath();
  plugin.RegisterHost(host);
  plugin.SetSetVariableCallback(&HoldingSet);
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  armedHeldCall.store(&held);
  ASSERT_EQ(plugin.Connect(), 0);
  ASSERT_TRUE(held.WaitUntilEntered(kHangBound)) << "no state was published";

  const auto start = std::chrono::steady_clock::now();
  plugin.Unload();
  const std::size_t eventsAtUnload = host.Events().size();
  std::printf("dlclose returned after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  EXPECT_TRUE(held.left.load(std::memory_order_relaxed))
      << "dlclose returned while the host's callback still held the thread";
  EXPECT_FALSE(IsMapped(copy)) << "dlclose left the module mapped";
  EXPECT_EQ(WaitForThreadCount(threadsBefore, kHangBound), threadsBefore)
      << "the polling thread outlived the unload";

  // A thread returning into an unmapped module would end the process here.
  std::this_thread::sleep_for(kQuietWatch);
  EXPECT_EQ(host.Events().size(), eventsAtUnload)
      << "calls after dlclose returned: "
      << ::testing::PrintToString(CallsFrom(host, eventsAtUnload));
}

}  // namespace
}  // namespace pinwatch::test
