#include "capture/setup_command.h"

#include <cstdlib>
#include <memory>

#include "capture/connector.h"
#include "capture/host_objects.h"
#include "capture/vnc_loopback.h"
#include "platform/com/activation.h"
#include "platform/com/utf.h"

#ifndef QORVENA_NO_UI
#include <QApplication>
#endif

namespace capture {

namespace {

#ifndef QORVENA_NO_UI
// The platform Qt would use: QT_QPA_PLATFORM's name, without its options.
std::string RequestedPlatform() {
  const char* v = std::getenv("QT_QPA_PLATFORM");
  std::string name = v ? v : "";
  return name.substr(0, name.find(':'));
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

constexpr const char* kWhatWorks =
    "on a server without a display, show the sheet through VNC with 'capture-host setup CLASS --vnc' and an SSH "
    "tunnel (see README), or map the columns with 'capture-host map' and check with 'capture-host class-check'";
#endif

}  // namespace

SetupOutcome RunClassSetup(const DocumentClass& documentClass, const std::u16string& setupProgId,
                           const SetupDisplay& display,
                           const std::function<bool(const DocumentClass&, std::string*)>& store, std::string* message) {
#ifdef QORVENA_NO_UI
  (void)documentClass;
  (void)setupProgId;
  (void)display;
  (void)store;
  *message = "this capture host was built without a window framework; map the columns with 'capture-host map'";
  return SetupOutcome::NoDisplay;
#else
  std::unique_ptr<QApplication> ownApplication;
  if (display.vncPort) {
    if (QApplication::instance()) {
      *message = "the sheet cannot move to VNC inside a program that already shows windows";
      return SetupOutcome::Failed;
    }
    const int port = *display.vncPort;
    if (ListeningOn(port) != ListenState::NotListening) {
      *message = "the port " + std::to_string(port) + " is taken; choose another with --vnc PORT";
      return SetupOutcome::Failed;
    }
    ListenOnLoopbackOnly(port);
    static std::string platform;
    platform = "vnc:size=1024x768:port=" + std::to_string(port);
    static int argc = 3;
    static char name[] = "capture-host", option[] = "-platform";
    static char* argv[] = {name, option, platform.data(), nullptr};
    ownApplication = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::processEvents();  // the VNC server starts listening
    const ListenState state = ListeningOn(port);
    if (state != ListenState::LoopbackOnly) {
      ownApplication.reset();
      ListenOnLoopbackOnly(0);
      *message = state == ListenState::Exposed
                     ? "the VNC server would listen beyond this machine; the sheet is not shown"
                     : "the VNC server could not listen on 127.0.0.1:" + std::to_string(port);
      return SetupOutcome::Failed;
    }
    if (display.announce)
      display.announce("The setup sheet of '" + Utf16ToUtf8(documentClass.name) +
                       "' is on VNC at 127.0.0.1:" + std::to_string(port) +
                       " (this machine only; VNC asks no password).\n"
                       "From your desk: ssh -N -L 5900:127.0.0.1:" +
                       std::to_string(port) +
                       " USER@THIS-SERVER, then point a VNC viewer at localhost:5900.\n"
                       "OK stores the settings, Cancel keeps them as they were; either ends this command.\n");
  } else if (!QApplication::instance()) {
    const std::string platform = RequestedPlatform();
    if (platform == "offscreen" || platform == "minimal" || platform == "minimalegl") {
      *message = "QT_QPA_PLATFORM=" + platform + " draws the setup sheet where nobody can see or use it; " + kWhatWorks;
      return SetupOutcome::NoDisplay;
    }
    if (platform == "vnc") {
      *message =
          "QT_QPA_PLATFORM=vnc would show the sheet to the whole network without a password; use "
          "'capture-host setup CLASS --vnc', which listens on 127.0.0.1 only";
      return SetupOutcome::NoDisplay;
    }
    // Qt aborts the process when it cannot reach a display; say so instead.
    if (platform.empty() && !HasDisplay()) {
      *message = std::string("the setup sheet needs a display (DISPLAY is not set); ") + kWhatWorks;
      return SetupOutcome::NoDisplay;
    }
  }
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "capture-host";
    static char* argv[] = {name, nullptr};
    ownApplication = std::make_unique<QApplication>(argc, argv);
  }

  CLSID clsid{};
  HRESULT hr = ResolveProgId(setupProgId, &clsid);
  CComPtr<IKfxReleaseSetupScript> script;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IKfxReleaseSetupScript::iid,
                          reinterpret_cast<void**>(&script));
  if (FAILED(hr) || !script) {
    *message = "cannot create the setup script '" + Utf16ToUtf8(setupProgId) +
               "': " + HResultText(FAILED(hr) ? hr : E_NOINTERFACE) +
               "; register the connector's module first: capture-host register";
    return SetupOutcome::ScriptUnavailable;
  }

  bool applied = false;
  std::string storeFailure;
  CComPtr<IReleaseSetupData> setupData = MakeReleaseSetupData(documentClass, [&](const DocumentClass& edited) {
    applied = store(edited, &storeFailure);
    return applied;
  });
  KfxReturnValue ret = KFX_REL_ERROR;
  script->putref_SetupData(setupData);
  script->OpenScript(&ret);
  ret = KFX_REL_ERROR;
  script->RunUI(&ret);
  KfxReturnValue closed = KFX_REL_ERROR;
  script->CloseScript(&closed);
  script.Release();
  setupData.Release();
  CoFreeUnusedLibraries();
  ownApplication.reset();
  ListenOnLoopbackOnly(0);

  if (!storeFailure.empty()) {
    *message = "the setup was applied but could not be stored: " + storeFailure;
    return SetupOutcome::Failed;
  }
  if (ret != KFX_REL_SUCCESS) {
    *message = "the setup script did not run its sheet";
    return SetupOutcome::Failed;
  }
  *message = applied ? "the settings and links of '" + Utf16ToUtf8(documentClass.name) + "' were stored"
                     : "the setup was cancelled; nothing changed";
  return applied ? SetupOutcome::Applied : SetupOutcome::NothingChanged;
#endif
}

}  // namespace capture
