/*
 * Carries a run's result from a child process to its parent and measures the process. PrintResult
 * writes one "RESULT key=value ..." line with failure last, and ParseResult reads such a line back
 * into a RunResult. StatementLog notes the server log's size at Start and counts the statement
 * lines appended after it at Stop. Resident memory and CPU time come from /proc and the process
 * CPU clock.
 */
#include "bench/release/common.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

void PrintResult(const RunResult& r) {
  std::string failure = r.failure;
  // Line breaks become spaces so the result stays on the single line ParseResult reads.
  for (char& c : failure)
    if (c == '\n' || c == '\r') c = ' ';
  // The peak is read at print time, not taken from r.peakKb.
  std::printf(
      "RESULT documents=%zu released=%zu seconds=%.6f cpu_seconds=%.6f rss_tenth_kb=%ld rss_end_kb=%ld "
      "peak_kb=%ld syncs=%llu statements=%ld failure=%s\n",
      r.documents, r.released, r.seconds, r.cpuSeconds, r.rssAfterFirstTenthKb, r.rssEndKb, PeakRssKb(),
      static_cast<unsigned long long>(r.syncs), r.statements, failure.c_str());
  std::fflush(stdout);
}

bool ParseResult(const std::string& line, RunResult& r) {
  // Any other line is rejected; within a RESULT line, items without '=' and unknown keys are
  // skipped.
  if (line.rfind("RESULT ", 0) != 0) return false;
  std::istringstream in(line.substr(7));
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "documents") r.documents = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "released") r.released = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "seconds") r.seconds = std::strtod(value.c_str(), nullptr);
    else if (key == "cpu_seconds") r.cpuSeconds = std::strtod(value.c_str(), nullptr);
    else if (key == "rss_tenth_kb") r.rssAfterFirstTenthKb = std::strtol(value.c_str(), nullptr, 10);
    else if (key == "rss_end_kb") r.rssEndKb = std::strtol(value.c_str(), nullptr, 10);
    else if (key == "peak_kb") r.peakKb = std::strtol(value.c_str(), nullptr, 10);
    else if (key == "syncs") r.syncs = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "statements") r.statements = std::strtol(value.c_str(), nullptr, 10);
    else if (key == "failure") {
      // failure is the last field and may hold spaces, so the rest of the line is appended:
      // "failure=cannot open x" gives "cannot" plus " open x", that is "cannot open x".
      r.failure = value;
      std::string rest;
      std::getline(in, rest);
      r.failure += rest;
      break;
    }
  }
  return true;
}

void StatementLog::Start() {
  std::ifstream in(file_, std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the file size, the offset Stop counts from; -1 when the file
  // cannot be opened, which Stop turns into -1.
  from_ = in ? static_cast<long long>(in.tellg()) : -1;
}

long StatementLog::Stop() {
  std::ifstream in(file_, std::ios::binary);
  if (from_ < 0 || !in) return -1;
  in.seekg(from_);
  long count = 0;
  std::string line;
  while (std::getline(in, line))
    if (line.find("LOG:  statement: ") != std::string::npos || line.find("LOG:  execute ") != std::string::npos)
      ++count;
  return count;
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

long CurrentRssKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // The second field of statm is resident pages; with 4096-byte pages each counts as 4 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace bench
