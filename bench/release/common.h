// What the benchmark's child processes share: the result line a run prints, and resident memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QORVENA_BENCH_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define QORVENA_BENCH_TOGGLE_COLLECT() ((void)0)
#endif

namespace bench {

// One timed run, printed by the child as one line starting with "RESULT " and read back by the parent.
struct RunResult {
  std::size_t documents = 0;  // documents attempted
  std::size_t released = 0;   // documents written completely
  double seconds = 0;         // time spent releasing (set-up and synthesis excluded)
  double cpuSeconds = 0;      // processor time of the process in the same span
  long rssAfterFirstTenthKb = 0;
  long rssEndKb = 0;
  long peakKb = 0;          // the process's resident high-water mark (VmHWM) at the end
  std::uint64_t syncs = 0;  // syncs SQLite asked of the file system while releasing (SQLite runs only)
  long statements = -1;     // statements the server logged while releasing; -1 when not counted
  std::string failure;      // first failure, if any
};

void PrintResult(const RunResult& result);
bool ParseResult(const std::string& line, RunResult& result);

// Resident set size of this process now, and its high-water mark since it started (exec), in KiB; 0 when it
// cannot be read. The high-water mark, unlike getrusage's ru_maxrss of a child, does not include the memory of
// the parent the child was forked from.
long CurrentRssKb();
long PeakRssKb();

using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the statements a PostgreSQL server logs (log_statement=all) into its log file while a span of this
// process runs: every statement is a line "LOG:  statement: ..." (simple protocol) or "LOG:  execute ...:"
// (one per Execute of the extended protocol). The server writes the line before it runs the statement, so once
// the last answer is in, the file holds every statement of the span.
class StatementLog {
 public:
  explicit StatementLog(std::string file) : file_(std::move(file)) {}
  bool Enabled() const { return !file_.empty(); }
  void Start();
  long Stop();  // the statements since Start, -1 when the file cannot be read

 private:
  std::string file_;
  long long from_ = -1;
};

// Processor time of the process so far, in seconds.
double ProcessCpuSeconds();

// Adds the wall and processor time of the spans between Start and Stop. Under callgrind (--callgrind, which
// starts the children with collection off) the same spans are the ones whose instructions are counted.
class Stopwatch {
 public:
  void Start() {
    QORVENA_BENCH_TOGGLE_COLLECT();
    wall_ = Clock::now();
    cpu_ = ProcessCpuSeconds();
  }
  void Stop() {
    seconds += SecondsSince(wall_);
    cpuSeconds += ProcessCpuSeconds() - cpu_;
    QORVENA_BENCH_TOGGLE_COLLECT();
  }
  double seconds = 0, cpuSeconds = 0;

 private:
  Clock::time_point wall_;
  double cpu_ = 0;
};

// After document `done` (counted from 1) of a timed loop: the memory once the first tenth is through, read outside
// the timed span.
inline void AfterDocument(std::size_t done, std::size_t tenth, Stopwatch& watch, RunResult& result) {
  if (done != tenth) return;
  watch.Stop();
  result.rssAfterFirstTenthKb = CurrentRssKb();
  watch.Start();
}

// The end of a timed loop whose watch is stopped.
inline void Finish(const Stopwatch& watch, RunResult& result) {
  result.seconds = watch.seconds;
  result.cpuSeconds = watch.cpuSeconds;
  result.rssEndKb = CurrentRssKb();
}

}  // namespace bench
