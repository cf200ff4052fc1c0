// The benchmarks for the Windows build, self-timed (Google Benchmark is not built
// for mingw here): Pinwatch.dll through its exports under Wine against the
// simulators that bench/wine-bench.sh started (bench_cases.cpp). Prints rows like
// Google Benchmark's console and writes its JSON format, so that bench/report.py
// reads both alike.
//
// Usage: pinwatch_bench.exe [--benchmark_filter=REGEX] [--benchmark_out=FILE]
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "floors.h"
#include "support/wine_plugin.h"

namespace pinwatch::bench {
namespace {

// One benchmark's results, as Google Benchmark would report them.
struct Result {
  std::string name;
  // Counts only the iterations that reported a time, so it can be lower than the number asked for
  // when a case fails early.
  int iterations = 0;
  double totalSeconds = 0;
  std::map<std::string, double> counters;
  std::string label;
  // Empty means success; this text is the only record of a failure that outlives the run.
  std::string error;
};

// Drives one case: the case loops while Next returns true and reports the seconds it measured
// itself, which add up in the caller's Result. It holds that Result by reference, so the Result
// must outlive the run.
class SelfTimedRun : public BenchRun {
 public:
  SelfTimedRun(Result& result, int iterations) : result_(result), iterations_(iterations) {}
  bool Next() override {
    // With 3 iterations, Next returns true three times and then false; after Fail it returns false
    // at once, so a case that keeps looping still ends.
    if (failed_ || started_ >= iterations_) {
      return false;
    }
    ++started_;
    return true;
  }
  void SetIterationSeconds(double seconds) override {
    result_.totalSeconds += seconds;
    ++result_.iterations;
  }
  void SetCounter(const std::string& name, double value) override {
    result_.counters[name] = value;
  }
  void SetLabel(const std::string& label) override { result_.label = label; }
  // The reason must not be empty, because PrintRow, WriteJson and main tell a failure by the text
  // alone. A second call replaces the first reason.
  void Fail(const std::string& why) override {
    failed_ = true;
    result_.error = why;
  }

 private:
  Result& result_;
  int iterations_;
  int started_ = 0;
  bool failed_ = false;
};

// 0.5 s over 20 iterations gives 25 ms; a case that failed before its first timing gives 0 instead
// of a division by zero.
double MeanMs(const Result& result) {
  return result.iterations > 0 ? result.totalSeconds / result.iterations * 1e3 : 0;
}

void PrintRow(const Result& result) {
  if (!result.error.empty()) {
    std::printf("%-28s ERROR OCCURRED: '%s'\n", result.name.c_str(), result.error.c_str());
  } else {
    std::printf("%-28s %12.3f ms %10d", result.name.c_str(), MeanMs(result), result.iterations);
    for (const auto& [name, value] : result.counters) {
      std::printf(" %s=%g", name.c_str(), value);
    }
    std::printf(" %s\n", result.label.c_str());
  }
  // Shows each row as soon as its case ends, even when the output goes to a pipe and would be
  // buffered.
  std::fflush(stdout);
}

std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      // The cast matters where char is signed: without it, bytes from 0x80 up would be negative
      // and be escaped as control characters.
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool WriteJson(const std::string& path, const std::vector<Result>& results) {
  // Binary mode keeps the line ends as single line feeds on Windows.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", std::localtime(&now));
  std::fprintf(file,
               "{\n  \"context\": {\"date\": \"%s\", \"executable\": \"pinwatch_bench.exe\", "
               "\"library_build_type\": \"self-timed under Wine\"},\n  \"benchmarks\": [",
               date);
  // Changes to a comma after the first entry, so no comma trails the last one and an empty list
  // stays valid JSON.
  const char* separator = "\n";
  for (const Result& result : results) {
    // No processor time is measured here, so cpu_time repeats the mean of real_time.
    std::fprintf(file,
                 "%s    {\"name\": %s, \"run_name\": %s, \"run_type\": \"iteration\", "
                 "\"repetitions\": 1, \"repetition_index\": 0, \"threads\": 1, "
                 "\"iterations\": %d, \"real_time\": %.9g, \"cpu_time\": %.9g, "
                 "\"time_unit\": \"ms\"",
                 separator, JsonText(result.name).c_str(), JsonText(result.name).c_str(),
                 result.iterations, MeanMs(result), MeanMs(result));
    if (!result.error.empty()) {
      std::fprintf(file, ", \"error_occurred\": true, \"error_message\": %s",
                   JsonText(result.error).c_str());
    }
    if (!result.label.empty()) {
      std::fprintf(file, ", \"label\": %s", JsonText(result.label).c_str());
    }
    // Counters become keys beside the fixed ones, so a counter's name must differ from those.
    for (const auto& [name, value] : result.counters) {
      std::fprintf(file, ", %s: %.9g", JsonText(name).c_str(), value);
    }
    std::fputs("}", file);
    separator = ",\n";
  }
  std::fputs("\n  ]\n}\n", file);
  // Buffered data may reach the disk only now, so a full disk can show up first in this result.
  return std::fclose(file) == 0;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "pinwatch_bench.exe: %s\n", problem);
  std::fprintf(stderr,
               "usage: pinwatch_bench.exe [--benchmark_filter=REGEX] [--benchmark_out=FILE]\n");
  return 2;
}

}  // namespace
}  // namespace pinwatch::bench

int main(int argc, char** argv) {
  using namespace pinwatch::bench;
  // Matches every name that is not empty, so all cases run by default.
  std::string filter = ".";
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the prefix is 19 characters long.
    if (arg.rfind("--benchmark_filter=", 0) == 0) {
      filter = arg.substr(19);
    } else if (arg.rfind("--benchmark_out=", 0) == 0) {
      out = arg.substr(16);
      if (!out.empty() && out[0] == '/') {
        out = pinwatch::test::WinePathOf(out);  // a Unix path from the script
      }
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }
  std::regex pattern;
  try {
    pattern = std::regex(filter);
  } catch (const std::regex_error&) {
    return Usage("the filter is not a regular expression");
  }
  if (!StartSocketLibrary()) {
    std::fprintf(stderr, "pinwatch_bench.exe: WSAStartup failed\n");
    return 1;
  }
  PluginUnderTest plugin;
  if (!plugin.loaded()) {
    std::fprintf(stderr, "pinwatch_bench.exe: %s\n", plugin.problem().c_str());
    return 1;
  }
  BenchHost host;
  Sims sims;
  plugin.RegisterHost(host);
  BenchContext context{plugin, host, sims};

  std::printf("%-28s %15s %10s UserCounters...\n", "Benchmark", "Time", "Iterations");
  std::vector<Result> results;
  bool failed = false;
  for (const BenchCase& benchCase : BenchCases()) {
    // A search, not a full match: part of a name is enough to select a case.
    if (!std::regex_search(benchCase.name, pattern)) {
      continue;
    }
    Result result;
    result.name = benchCase.name;
    SelfTimedRun run(result, benchCase.iterations);
    benchCase.run(run, context);
    // A failed case does not stop the ones after it; it only turns the final exit status into 1.
    failed = failed || !result.error.empty();
    PrintRow(result);
    results.push_back(result);
  }
  if (results.empty()) {
    std::fprintf(stderr, "pinwatch_bench.exe: no benchmark matches the filter %s\n",
                 filter.c_str());
    return 2;
  }
  // Written even when cases failed, with their errors in the entries.
  if (!out.empty() && !WriteJson(out, results)) {
    std::fprintf(stderr, "pinwatch_bench.exe: cannot write %s\n", out.c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
