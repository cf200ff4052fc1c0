// The benchmark program of either build: Pinwatch.so natively, Pinwatch.dll under
// Wine, loaded the way the host loads it and driven through its exports (see
// benchmarks.h). It opens sockets: scripts/bench.sh runs it inside a loopback-only
// network namespace, and natively it refuses to run outside one.
#include <cstdio>

#include "benchmarks.h"
#include "floors.h"
#include "support/module_setup.h"

int main(int argc, char** argv) {
  using namespace pinwatch::bench;
  if (!pinwatch::test::SocketsStayOnLoopback()) {
    std::fprintf(stderr, "%s: run inside a loopback-only network namespace (scripts/bench.sh)\n",
                 argv[0]);
    return 2;
  }
  if (!StartSocketLibrary()) {
    std::fprintf(stderr, "%s: the socket library did not start\n", argv[0]);
    return 1;
  }
  PluginUnderTest plugin;
  if (!plugin.loaded()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], plugin.problem().c_str());
    return 1;
  }
  BenchHost host;
  Sims sims;
  plugin.RegisterHost(host);
  BenchContext context{plugin, host, sims};
  RegisterBenchmarks(context);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ran == 0) {
    std::fprintf(stderr, "%s: no benchmark ran (filter, or output file)\n", argv[0]);
    return 2;
  }
  return AnyFailed() ? 1 : 0;
}
