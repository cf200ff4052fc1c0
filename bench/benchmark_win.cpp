// The Windows build's stand-in for Google Benchmark (benchmark_win/benchmark/benchmark.h).
#include <cstdio>
#include <memory>
#include <regex>
#include <vector>

#include "benchmark/benchmark.h"
#include "support/wine_plugin.h"

namespace benchmark {
namespace {

// Held by pointer so that the Benchmark* handed out by RegisterBenchmark stays valid when the
// vector grows.
std::vector<std::unique_ptr<Benchmark>>& Registered() {
  static std::vector<std::unique_ptr<Benchmark>> benchmarks;
  return benchmarks;
}
// Searched for anywhere in a name, so this default selects every benchmark whose name is not
// empty.
std::string filter = ".";
std::string out;

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    // Control characters, which JSON forbids bare inside a string, become spaces. The cast keeps
    // bytes from 0x80 up from counting as negative where char is signed.
    quoted += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return quoted + "\"";
}

}  // namespace

Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body) {
  Registered().push_back(std::make_unique<Benchmark>(name, std::move(body)));
  return Registered().back().get();
}

void Benchmark::Run(std::string& json) {
  State state(iterations_);
  body_(state);
  // Divides by the iterations that reported a time, not by those asked for: 0.006 s over 3 gives 2
  // ms, and none gives 0.
  const double meanMs = state.timed_ > 0 ? state.seconds_ / state.timed_ * 1e3 : 0;
  char number[64];
  std::string entry = "{\"name\": " + Quoted(name_) + ", \"run_type\": \"iteration\"";
  // A failed run reports its message alone; times and counters gathered before the failure are
  // left out.
  if (!state.error_.empty()) {
    std::printf("%-28s ERROR OCCURRED: '%s'\n", name_.c_str(), state.error_.c_str());
    entry += ", \"error_occurred\": true, \"error_message\": " + Quoted(state.error_);
  } else {
    std::printf("%-28s %10.3f ms %6d", name_.c_str(), meanMs, state.timed_);
    std::snprintf(number, sizeof number, ", \"iterations\": %d, \"real_time\": %.9g", state.timed_,
                  meanMs);
    entry += number + std::string(", \"time_unit\": \"ms\", \"label\": ") + Quoted(state.label_);
    for (const auto& [counter, value] : state.counters) {
      std::printf(" %s=%g", counter.c_str(), value);
      std::snprintf(number, sizeof number, ": %.9g", value);
      entry += ", " + Quoted(counter) + number;
    }
    std::printf(" %s\n", state.label_.c_str());
  }
  std::fflush(stdout);
  // The first entry gets no comma before it; RunSpecifiedBenchmarks puts the brackets around the
  // finished list.
  json += (json.empty() ? "\n    " : ",\n    ") + entry + "}";
}

void Initialize(int* argc, char** argv) {
  // Starts at 1 to keep the program name; arguments not taken here move down behind it for
  // ReportUnrecognizedArguments to name.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_filter=", 0) == 0) {
      // 19 is the length of the option's text up to and including the equals sign, as 16 is for
      // the output option.
      filter = arg.substr(19);
    } else if (arg.rfind("--benchmark_out=", 0) == 0) {
      out = arg.substr(16);
      if (!out.empty() && out[0] == '/') {
        out = pinwatch::test::WinePathOf(out);  // a Unix path from the script
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
}

bool ReportUnrecognizedArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::fprintf(stderr, "%s: unrecognized argument '%s'\n", argv[0], argv[i]);
  }
  return argc > 1;
}

std::size_t RunSpecifiedBenchmarks() {
  std::regex pattern;
  try {
    pattern = std::regex(filter);
  } catch (const std::regex_error&) {
    std::fprintf(stderr, "the filter is not a regular expression: %s\n", filter.c_str());
    // Zero tells the caller that nothing ran, which main turns into exit code 2.
    return 0;
  }
  std::string json;
  std::size_t ran = 0;
  for (const auto& benchmark : Registered()) {
    if (std::regex_search(benchmark->name(), pattern)) {
      benchmark->Run(json);
      ++ran;
    }
  }
  if (!out.empty()) {
    // Binary mode keeps the Windows runtime from turning each line feed into a carriage return and
    // line feed.
    std::FILE* file = std::fopen(out.c_str(), "wb");
    // The result of fclose counts too, since buffered text may reach the disk, or fail to, only
    // then.
    const bool written = file != nullptr &&
                         std::fprintf(file, "{\"benchmarks\": [%s\n]}\n", json.c_str()) > 0 &&
                         std::fclose(file) == 0;
    if (!written) {
      std::fprintf(stderr, "cannot write %s\n", out.c_str());
      return 0;
    }
  }
  return ran;
}

}  // namespace benchmark
