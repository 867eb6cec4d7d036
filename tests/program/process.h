// The capture host as administrators run it: a process of its own, with a home of its own, its output and exit
// status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared so that Start can copy the current environment for the child.
extern char** environ;

namespace clitest {

namespace fs = std::filesystem;

struct Result {
  // Stays -1 when the process could not be started.
  int status = -1;
  std::string out, err;
};

// A file that is not there yet reads as empty text, which the polling loops rely on.
inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the host with `args` in `home`; standard input from `input` (a file), output to files in `home`.
inline pid_t Start(const fs::path& home, const std::vector<std::string>& args, const std::string& tag,
                   const std::vector<std::string>& environment = {}) {
  // The host binary, then --home pointing at .capture inside the test's home, then the caller's
  // arguments.
  std::vector<std::string> all = {QORVENA_CAPTURE_HOST, "--home", (home / ".capture").string()};
  all.insert(all.end(), args.begin(), args.end());
  const std::string out = (home / (tag + ".out")).string(), err = (home / (tag + ".err")).string();
  const std::string in = (home / (tag + ".in")).string();
  // Standard input needs a file to open; an empty one gives the host end-of-input at once.
  if (!fs::exists(in)) std::ofstream(in).close();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  // O_TRUNC, so a reused tag starts with empty output files.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  // Extra settings are appended after the inherited entries.
  for (const std::string& e : environment) env.push_back(e);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // Any spawn failure becomes pid -1, which Host turns into a Result with status -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or 128 + the signal that ended it; the process is killed after `limit`.
inline int Wait(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
  // Polls with WNOHANG every 20 ms instead of blocking, so a hung host can be killed at the
  // deadline.
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // EINTR is retried. Any other error, such as a pid that is not a child, returns -1 at once.
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > end) {
      // SIGKILL and then a blocking wait to reap the child; the result is 128 + 9 = 137.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

inline Result Host(const fs::path& home, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {}, const std::string& input = "") {
  // Numbers each run: run1, run2 and so on, so several runs in one home do not overwrite each
  // other's files.
  static int counter = 0;
  const std::string tag = "run" + std::to_string(++counter);
  // Written before Start, which then finds the file and does not replace it with an empty one.
  if (!input.empty()) std::ofstream(home / (tag + ".in"), std::ios::binary) << input;
  Result result;
  pid_t pid = Start(home, args, tag, environment);
  if (pid < 0) return result;
  result.status = Wait(pid);
  result.out = ReadText(home / (tag + ".out"));
  result.err = ReadText(home / (tag + ".err"));
  return result;
}

// A fresh folder for one test, removed afterwards.
class TempHome {
 public:
  explicit TempHome(const std::string& name)
      : path_(fs::temp_directory_path() / ("qorvena-cli-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempHome() {
    std::error_code ec;
    // The error_code overload, so a failed removal cannot throw from a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace clitest
