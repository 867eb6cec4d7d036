/*
 * Turns a ProgID into an export connector. ResolveProgId accepts a class-id literal or asks the
 * installed resolver. CreateReleaseScript then creates the class in process; when the class cannot
 * be found, it tries the installed fallback, and on failure it writes a text with a registration
 * hint. The resolver, the fallback and the default module are process-wide settings read on every
 * call, so they are set before connectors are created.
 */
#include "capture/connector.h"

#include <cstdio>

#include "platform/com/activation.h"
#include "platform/com/errortext.h"
#include "platform/com/utf.h"

namespace capture {

namespace {
ProgIdResolver g_resolver = nullptr;
ConnectorFallback g_fallback = nullptr;
std::string g_defaultModule;

// These HRESULTs are treated as "the class cannot be found"; only they open the fallback and add
// the registration hint to the failure text.
bool ClassNotFound(HRESULT hr) {
  return hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING || hr == REGDB_E_KEYMISSING || hr == REGDB_E_READREGDB ||
         hr == CO_E_DLLNOTFOUND;
}
}  // namespace

void SetProgIdResolver(ProgIdResolver resolver) { g_resolver = resolver; }
void SetConnectorFallback(ConnectorFallback fallback) { g_fallback = fallback; }
void SetDefaultModule(std::string path) { g_defaultModule = std::move(path); }
const std::string& DefaultModule() { return g_defaultModule; }

std::string HResultText(HRESULT hr) {
  char code[16];
  // The code is always eight upper-case hex digits, so 1 gives 0x00000001; when the system has no
  // text for the code, the code alone is returned.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::u16string text;
  if (!SystemMessageText(hr, &text)) return code;
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
  return std::string(code) + " " + Utf16ToUtf8(text);
}

HRESULT ResolveProgId(std::u16string_view progId, CLSID* clsid) {
  if (auto literal = GuidFromString(progId)) {
    *clsid = *literal;
    return S_OK;
  }
  // Without a resolver, a name that is not a class-id literal counts as unregistered, which lets
  // CreateReleaseScript still try the fallback.
  if (!g_resolver) return REGDB_E_CLASSNOTREG;
  std::u16string name(progId);
  return g_resolver(name.c_str(), clsid);
}

HRESULT CreateReleaseScript(std::u16string_view progId, IKfxReleaseScript** script, std::string* failure) {
  if (!script) return E_POINTER;
  *script = nullptr;
  CLSID clsid{};
  HRESULT hr = ResolveProgId(progId, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IKfxReleaseScript::iid,
                          reinterpret_cast<void**>(script));
  // A success that hands back no object is not accepted; it ends up reported as E_NOINTERFACE.
  if (SUCCEEDED(hr) && *script) return S_OK;
  if (g_fallback && ClassNotFound(hr)) {
    HRESULT fallback = g_fallback(script);
    if (SUCCEEDED(fallback) && *script) return S_OK;
    // When the fallback fails too, its HRESULT replaces the first one, both in the message and in
    // the return value.
    hr = fallback;
  }
  if (failure) {
    *failure = "cannot create the export connector '" + Utf16ToUtf8(progId) +
               "': " + HResultText(FAILED(hr) ? hr : E_NOINTERFACE);
    if (ClassNotFound(hr))
      *failure +=
          g_defaultModule.empty()
              ? "; register the connector's module first: capture-host register MODULE"
              : "; register the connector's module first: capture-host register (it registers " + g_defaultModule + ")";
  }
  return FAILED(hr) ? hr : E_NOINTERFACE;
}

}  // namespace capture
