/*
 * Keeps a per-thread apartment count and a process-wide class table, and resolves a CLSID to a
 * class object. CoGetClassObject searches the table newest first, then asks the installed locator
 * for a module path, loads that module with dlopen and caches it by path. CoCreateInstance gets
 * IClassFactory through CoGetClassObject and then calls CreateInstance on it. The class table and
 * locator share one mutex and the module cache has another; the two are taken one after the other,
 * and factories, the locator and DllGetClassObject are called with neither held. A thread must
 * enter an apartment with CoInitializeEx before it can activate anything.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

// Outside an apartment, model is -1 and count is 0; count is the number of CoInitializeEx calls
// not yet matched by CoUninitialize.
struct Apartment {
  int model = -1;
  ULONG count = 0;
};
// Each thread has its own copy, so apartments are never shared between threads.
thread_local Apartment t_apartment;

struct ClassEntry {
  DWORD cookie;
  CLSID clsid;
  IClassFactory* factory;
};

struct LoadedModule {
  void* handle = nullptr;
  PfnDllGetClassObject getClassObject = nullptr;
  PfnDllCanUnloadNow canUnloadNow = nullptr;
};

struct ProcessState {
  std::mutex mutex;                 // the class table and the locator
  std::vector<ClassEntry> classes;  // newest last
  // Cookies start at 1 and go up by one for each registration.
  DWORD nextCookie = 1;
  InprocServerLocator locator = nullptr;
  // Loading or unloading a module runs its start-up and shut-down code, which may register classes or load
  // further modules: the module cache has a lock of its own, never held together with `mutex` by us.
  std::recursive_mutex modulesMutex;
  std::map<std::string, LoadedModule> modules;
};

ProcessState& State() {
  static ProcessState* state = new ProcessState;  // never destroyed: modules may call in during exit
  return *state;
}

// The caller must hold modulesMutex. A path already cached is answered from the cache. Otherwise
// RTLD_NOW makes unresolved symbols fail here rather than at a later call. A module without
// DllGetClassObject is closed again and reported as CO_E_ERRORINDLL, while DllCanUnloadNow is
// optional. Only successful loads are cached, so a failing path is tried again on every call.
HRESULT LoadModule(const std::string& path, LoadedModule& out) {
  auto& st = State();
  if (auto it = st.modules.find(path); it != st.modules.end()) {
    out = it->second;
    return S_OK;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_DLLNOTFOUND;
  LoadedModule m;
  m.handle = handle;
  m.getClassObject = reinterpret_cast<PfnDllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  m.canUnloadNow = reinterpret_cast<PfnDllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  if (!m.getClassObject) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  st.modules.emplace(path, m);
  out = m;
  return S_OK;
}

}  // namespace

// Any value without COINIT_APARTMENTTHREADED means multithreaded. The first call on a thread fixes
// the model and returns S_OK. Later calls with the same model only count up and return S_FALSE. A
// different model gives RPC_E_CHANGED_MODE without counting, so that call must not be matched by
// CoUninitialize.
HRESULT CoInitializeEx(void*, DWORD coinit) {
  int model = (coinit & COINIT_APARTMENTTHREADED) ? static_cast<int>(COINIT_APARTMENTTHREADED)
                                                  : static_cast<int>(COINIT_MULTITHREADED);
  auto& a = t_apartment;
  if (a.count == 0) {
    a.model = model;
    a.count = 1;
    return S_OK;
  }
  if (a.model != model) return RPC_E_CHANGED_MODE;
  ++a.count;
  return S_FALSE;
}

void CoUninitialize() {
  auto& a = t_apartment;
  if (a.count == 0) return;
  // Calls made at count zero are ignored, and the call that brings the count to zero leaves the
  // apartment.
  if (--a.count == 0) a.model = -1;
}

int CoCurrentApartmentModel() { return t_apartment.count ? t_apartment.model : -1; }

HRESULT CoRegisterInprocClass(REFCLSID clsid, IClassFactory* factory, DWORD* cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  auto& st = State();
  std::lock_guard lock(st.mutex);
  // The table keeps this reference until CoRevokeInprocClass releases it.
  factory->AddRef();
  *cookie = st.nextCookie++;
  st.classes.push_back({*cookie, clsid, factory});
  return S_OK;
}

HRESULT CoRevokeInprocClass(DWORD cookie) {
  auto& st = State();
  IClassFactory* factory = nullptr;
  {
    std::lock_guard lock(st.mutex);
    for (auto it = st.classes.begin(); it != st.classes.end(); ++it) {
      if (it->cookie == cookie) {
        factory = it->factory;
        st.classes.erase(it);
        break;
      }
    }
  }
  if (!factory) return E_INVALIDARG;
  factory->Release();
  return S_OK;
}

void CoSetInprocServerLocator(InprocServerLocator locator) {
  auto& st = State();
  std::lock_guard lock(st.mutex);
  st.locator = locator;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (CoCurrentApartmentModel() < 0) return CO_E_NOTINITIALIZED;
  if (!(clsctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  auto& st = State();
  CComPtr<IClassFactory> factory;
  InprocServerLocator locator;
  {
    std::lock_guard lock(st.mutex);
    // Searching from the back lets the newest registration of a CLSID hide older ones.
    for (auto it = st.classes.rbegin(); it != st.classes.rend(); ++it) {
      if (it->clsid == clsid) {
        factory = it->factory;
        break;
      }
    }
    // The locator is copied under the lock so that it can be called after the lock is dropped.
    locator = st.locator;
  }
  // A registered factory is used before any module the locator could name.
  if (factory) return factory->QueryInterface(riid, ppv);
  if (!locator) return REGDB_E_CLASSNOTREG;
  std::string path;
  if (HRESULT hr = locator(clsid, &path); FAILED(hr)) return hr;
  LoadedModule module;
  {
    // Only the load itself is under the module lock; DllGetClassObject is called after the lock is
    // released.
    std::lock_guard lock(st.modulesMutex);
    if (HRESULT hr = LoadModule(path, module); FAILED(hr)) return hr;
  }
  return module.getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating caller may ask only for IUnknown.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  CComPtr<IClassFactory> factory;
  if (HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
      FAILED(hr))
    return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibraries() {
  auto& st = State();
  std::lock_guard lock(st.modulesMutex);
  for (auto it = st.modules.begin(); it != st.modules.end();) {
    // Modules that do not export DllCanUnloadNow are never unloaded here.
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      dlclose(it->second.handle);
      it = st.modules.erase(it);
    } else {
      ++it;
    }
  }
}
