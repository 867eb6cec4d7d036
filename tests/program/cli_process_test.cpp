// The capture host as a program: its version, the demo in a fresh home, the hint for a connector that is not
// registered, and the setup sheet through VNC on the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "process.h"

namespace {

using namespace clitest;

// Registering the module changes what --version reports, from "not registered" to "registered",
// within the same home.
TEST(HostProgram, VersionNamesTheHostAndTheModule) {
  TempHome home("version");
  Result before = Host(home.Path(), {"--version"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("capture-host 1.5.2\n"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find(std::string("connector module ") + QORVENA_MODULE_PATH +
                            ": product version 1.5.2.0 (not registered)"),
            std::string::npos)
      << before.out;
  // Registration is kept in the home, so the second --version run sees it.
  ASSERT_EQ(Host(home.Path(), {"register"}).status, 0);
  Result after = Host(home.Path(), {"--version"});
  EXPECT_NE(after.out.find("product version 1.5.2.0 (registered)"), std::string::npos) << after.out;
}

TEST(HostProgram, TheDemoWorksInAFreshHome) {
  TempHome home("demo");
  Result demo = Host(home.Path(), {"demo"});
  EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
  // In a fresh home the demo registers the module first, as step 0.
  EXPECT_NE(demo.out.find("== 0. Registered the connector module"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("Released 4 of 5 documents"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("TBHB: 4 rows"), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("TBLB: 10 rows"), std::string::npos) << demo.out;
  // Once registered, the next demo uses the registration.
  Result again = Host(home.Path(), {"demo"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The second run finds the registration in the home and skips step 0.
  EXPECT_EQ(again.out.find("== 0."), std::string::npos) << again.out;
}

TEST(HostProgram, AnUnregisteredConnectorSaysHowToRegisterIt) {
  TempHome home("unregistered");
  // The class is imported without registering the module, so the release that follows must fail
  // with exit status 1 and name the register command.
  ASSERT_EQ(Host(home.Path(), {"class-import", QORVENA_EXAMPLES_DIR "/invoice-class.json"}).status, 0);
  Result release = Host(home.Path(), {"release", QORVENA_EXAMPLES_DIR "/invoice-batch.json"});
  EXPECT_EQ(release.status, 1);
  EXPECT_NE(release.err.find("cannot create the export connector 'qorvena.QorvenExportConnector': 0x800401F3 Invalid "
                             "class string; register the connector's module first: capture-host register (it "
                             "registers " QORVENA_MODULE_PATH ")"),
            std::string::npos)
      << release.err;
}

// A port nobody listens on now.
int FreePort() {
  // Binding to port 0 (sin_port stays zero from the value initialisation) lets the kernel pick a
  // port; getsockname reads it back.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(s);
  return ntohs(a.sin_port);
}

// Listening sockets at `port`, as /proc shows their local addresses.
std::vector<std::string> ListeningAddresses(int port) {
  char suffix[8];
  // /proc prints ports as four upper-case hex digits: port 5900 gives the suffix ":170C".
  std::snprintf(suffix, sizeof suffix, ":%04X", port);
  std::vector<std::string> found;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadText(file));
    std::string line;
    // Skips the header line of the table.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // The first four columns are the slot, local address, remote address and state. State 0A is
      // a socket in the listening state.
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == suffix)
        found.push_back(local.substr(0, local.size() - 5));
    }
  }
  return found;
}

// Loops because recv can return fewer bytes than asked for. A return of 0 (peer closed) or -1
// (error) gives false, so callers can assert instead of parsing a short buffer.
bool ReadAll(int s, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::recv(s, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

TEST(HostProgram, TheSetupSheetThroughVncOnLoopbackOnly) {
  TempHome home("vnc");
  // Both the registration and the Invoice class are in place before the sheet is opened.
  ASSERT_EQ(Host(home.Path(), {"register"}).status, 0);
  ASSERT_EQ(Host(home.Path(), {"class-import", QORVENA_EXAMPLES_DIR "/invoice-class.json"}).status, 0);
  const int port = FreePort();
  // Whatever platform the environment names, --vnc shows the sheet through VNC.
  pid_t pid =
      Start(home.Path(), {"setup", "Invoice", "--vnc", std::to_string(port)}, "vnc", {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(pid, 0);
  const fs::path out = home.Path() / "vnc.out";
  // Polls every 50 ms, at most 300 times, so about 15 seconds, until the host reports its VNC
  // address.
  for (int i = 0; i < 300 && ReadText(out).find("is on VNC at") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(ReadText(out).find("is on VNC at 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << ReadText(out) << ReadText(home.Path() / "vnc.err");
  // The hint forwards local port 5900 over ssh to the loopback port the host listens on.
  EXPECT_NE(ReadText(out).find("ssh -N -L 5900:127.0.0.1:" + std::to_string(port)), std::string::npos);

  // Only the loopback address: 127.0.0.1, or the same as a dual-stack socket's address.
  const std::vector<std::string> addresses = ListeningAddresses(port);
  ASSERT_FALSE(addresses.empty());
  // Every listening socket on the port must show one of the two loopback forms; any other address
  // fails.
  for (const std::string& a : addresses) EXPECT_TRUE(a == "0100007F" || a == "0000000000000000FFFF00000100007F") << a;

  // A VNC viewer's first steps, then Escape: the sheet is cancelled and the command ends.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  char version[12];
  // The server speaks first with a 12-byte protocol version starting "RFB ". Sending it back
  // unchanged accepts that version.
  ASSERT_TRUE(ReadAll(s, version, sizeof version));
  EXPECT_EQ(std::string(version, 4), "RFB ");
  ::send(s, version, sizeof version, 0);
  unsigned char security[4];
  // Read as one 4-byte big-endian word, whose low byte must be 1.
  ASSERT_TRUE(ReadAll(s, security, sizeof security));
  EXPECT_EQ(security[3], 1);  // no authentication: hence loopback only
  // ClientInit: a single byte, 1 for a shared session.
  const unsigned char shared = 1;
  ::send(s, &shared, 1, 0);
  unsigned char init[24];
  ASSERT_TRUE(ReadAll(s, init, sizeof init));
  // ServerInit starts with the framebuffer width and height, both big-endian, so the sheet is 1024
  // by 768.
  EXPECT_EQ((init[0] << 8) | init[1], 1024);
  EXPECT_EQ((init[2] << 8) | init[3], 768);
  // The 16-byte pixel format is skipped. Bytes 20 to 23 hold the big-endian length of the desktop
  // name, which is read whole so that the next bytes sent are messages.
  std::vector<char> name((init[20] << 24) | (init[21] << 16) | (init[22] << 8) | init[23]);
  ASSERT_TRUE(ReadAll(s, name.data(), name.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (unsigned char down : {1, 0}) {
    // A KeyEvent is type 4, a down flag, two padding bytes and a 4-byte keysym; it is sent once
    // pressed and once released.
    const unsigned char key[8] = {4, down, 0, 0, 0, 0, 0xFF, 0x1B};  // KeyEvent, Escape
    ::send(s, key, sizeof key, 0);
  }
  // Exit status 0 within 30 seconds; on timeout Wait kills the host, and the status it returns
  // fails this check.
  EXPECT_EQ(Wait(pid, std::chrono::seconds(30)), 0) << ReadText(home.Path() / "vnc.err");
  ::close(s);
  EXPECT_NE(ReadText(out).find("the setup was cancelled; nothing changed"), std::string::npos) << ReadText(out);
  // Once the host has ended, nothing listens on the port any more.
  EXPECT_TRUE(ListeningAddresses(port).empty());
}

TEST(HostProgram, TheVncPortMustBeFree) {
  TempHome home("vnc-taken");
  ASSERT_EQ(Host(home.Path(), {"class-import", QORVENA_EXAMPLES_DIR "/invoice-class.json"}).status, 0);
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 again lets the kernel choose; the socket listens so the port is really taken while the
  // host runs.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t length = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  // The socket is still listening while the host tries the same port; it is closed only after Host
  // returns.
  Result taken = Host(home.Path(), {"setup", "Invoice", "--vnc", std::to_string(ntohs(a.sin_port))});
  ::close(s);
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("is taken; choose another with --vnc PORT"), std::string::npos) << taken.err;
}

}  // namespace
