#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "capture/cli.h"
#include "capture/connector.h"
#include "platform/com/activation.h"
#include "platform/registry/com_registry.h"

namespace fs = std::filesystem;

namespace {
std::string DefaultHome() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  return home && *home ? std::string(home) + "/.qorvena-capture" : std::string();
}

// The connector module and the examples that came with this program: beside it in the build tree, or where
// "cmake --install" put them relative to the program's folder.
struct Companions {
  std::string module, examples;
};

Companions FindCompanions() {
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  const fs::path folder = self.parent_path();
  if (!ec && fs::equivalent(folder, QORVENA_BUILD_DIR, ec)) return {QORVENA_BUILD_MODULE, QORVENA_SOURCE_EXAMPLES};
  Companions found;
  const fs::path module = folder / QORVENA_INSTALLED_MODULE, examples = folder / QORVENA_INSTALLED_EXAMPLES;
  if (fs::exists(module, ec)) found.module = fs::weakly_canonical(module, ec).string();
  if (fs::is_directory(examples, ec)) found.examples = fs::weakly_canonical(examples, ec).string();
  return found;
}
}  // namespace

int main(int argc, char** argv) {
  // Connectors are found as the platform finds them: ProgID -> CLSID -> InprocServer32 -> the module.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EnableRegistryActivation();
  capture::SetProgIdResolver(CLSIDFromProgID);
  const Companions companions = FindCompanions();
  capture::SetDefaultModule(companions.module);
  std::vector<std::string> args(argv, argv + argc);
  capture::CliEnvironment environment{&std::cout,     &std::cerr,          isatty(STDERR_FILENO) != 0,
                                      DefaultHome(),  companions.examples, companions.module,
                                      QORVENA_VERSION};
  int status = capture::RunCli(args, environment);
  std::cout.flush();
  return status;
}
