// Our pin applet ("pPin32.cpl", "pPin64.cpl"). Windows 8.1 and later offer the Start-screen
// pin verb only inside Explorer's own process: the engine copies this applet into the system
// folder and opens the Control Panel in a separate Explorer process, which loads it. At its
// initialisation the applet reads the key named after its own path, carries out the first
// listed verb that the item (or else the auxiliary file) offers and that is the shell's own
// Start pin or unpin, deletes the key, and declines to be listed, so that the Control Panel
// lets it go at once.
#include <windows.h>
#include <cpl.h>
#include <ole2.h>
#include <shldisp.h>

#include "platform/pinapplet/PinAppletContract.h"

namespace {

HMODULE g_module = nullptr;

constexpr DWORD kMaxVerbs = 256;
constexpr DWORD kTextChars = 1024;

struct TText {
  wchar_t Chars[kTextChars] = {};
};

// The text without its "&" accelerators.
void WithoutAmpersands(const wchar_t* from, TText& to) {
  DWORD j = 0;
  for (DWORD i = 0; from[i] != L'\0' && j + 1 < kTextChars; ++i)
    if (from[i] != L'&') to.Chars[j++] = from[i];
  to.Chars[j] = L'\0';
}

// A verb name matches a listed text without regard to case and to accelerators.
bool SameVerb(const wchar_t* offered, const wchar_t* listed) {
  TText a, b;
  WithoutAmpersands(offered, a);
  WithoutAmpersands(listed, b);
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.Chars, -1, b.Chars, -1) == CSTR_EQUAL;
}

bool ReadText(HKEY key, const wchar_t* name, TText& text) {
  DWORD type = 0;
  DWORD bytes = sizeof(text.Chars) - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.Chars), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  text.Chars[bytes / sizeof(wchar_t)] = L'\0';
  return true;
}

struct THandedPin {
  TText Item, Auxiliary;
  TText* Verbs = nullptr;
  DWORD VerbCount = 0;
  // The Start pin and unpin texts of Explorer's own shell.
  TText ShellVerbs[2];
};

// The key lies in the user's own hive, and the Explorer that reads it may run elevated: only
// the shell's own Start pin and unpin verbs are carried out, whatever else the key lists.
void ReadShellStartVerbs(THandedPin& pin) {
  const HMODULE shell = GetModuleHandleW(L"shell32.dll");
  const UINT ids[2] = {51201, 51394};
  for (int i = 0; i < 2; ++i)
    if (!shell || LoadStringW(shell, ids[i], pin.ShellVerbs[i].Chars, kTextChars) <= 0) pin.ShellVerbs[i].Chars[0] = L'\0';
}

bool IsListedShellVerb(const wchar_t* offered, const THandedPin& pin) {
  bool shellVerb = false;
  for (const TText& verb : pin.ShellVerbs) shellVerb = shellVerb || (verb.Chars[0] != L'\0' && SameVerb(offered, verb.Chars));
  if (!shellVerb) return false;
  for (DWORD v = 0; v < pin.VerbCount; ++v)
    if (pin.Verbs[v].Chars[0] != L'\0' && SameVerb(offered, pin.Verbs[v].Chars)) return true;
  return false;
}

template <class T>
void Release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Carries out the first listed verb that Path offers; false when it offers none of them.
bool DoListedVerb(IShellDispatch* shell, const wchar_t* path, const THandedPin& pin) {
  TText folderText;
  lstrcpynW(folderText.Chars, path, kTextChars);
  wchar_t* slash = nullptr;
  for (wchar_t* c = folderText.Chars; *c; ++c)
    if (*c == L'\\') slash = c;
  if (!slash || slash[1] == L'\0') return false;
  const wchar_t* fileName = path + (slash - folderText.Chars) + 1;
  *slash = L'\0';

  bool done = false;
  Folder* folder = nullptr;
  FolderItem* item = nullptr;
  FolderItemVerbs* verbs = nullptr;
  VARIANT folderName;
  VariantInit(&folderName);
  folderName.vt = VT_BSTR;
  folderName.bstrVal = SysAllocString(folderText.Chars);
  BSTR name = SysAllocString(fileName);
  long count = 0;
  if (folderName.bstrVal && name && SUCCEEDED(shell->NameSpace(folderName, &folder)) && folder &&
      SUCCEEDED(folder->ParseName(name, &item)) && item && SUCCEEDED(item->Verbs(&verbs)) && verbs &&
      SUCCEEDED(verbs->get_Count(&count))) {
    for (long i = 0; i < count && !done; ++i) {
      VARIANT at;
      VariantInit(&at);
      at.vt = VT_I4;
      at.lVal = i;
      FolderItemVerb* verb = nullptr;
      BSTR verbName = nullptr;
      if (SUCCEEDED(verbs->Item(at, &verb)) && verb && SUCCEEDED(verb->get_Name(&verbName)) && verbName &&
          IsListedShellVerb(verbName, pin))
        done = SUCCEEDED(verb->DoIt());
      SysFreeString(verbName);
      Release(verb);
    }
  }
  Release(verbs);
  Release(item);
  Release(folder);
  SysFreeString(name);
  VariantClear(&folderName);
  return done;
}

void CarryOut(const THandedPin& pin) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellDispatch* shell = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_Shell, nullptr, CLSCTX_INPROC_SERVER, IID_IShellDispatch,
                                 reinterpret_cast<void**>(&shell))) &&
      shell) {
    if (!DoListedVerb(shell, pin.Item.Chars, pin) && pin.Auxiliary.Chars[0] != L'\0')
      DoListedVerb(shell, pin.Auxiliary.Chars, pin);
  }
  Release(shell);
  if (SUCCEEDED(init)) CoUninitialize();
}

// The pin handed to this copy of the applet, carried out; its key is deleted in any case, which
// tells the engine that the applet is done.
void TakeHandedPin() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return;
  wchar_t keyName[MAX_PATH + 1] = {};
  if (!zov::pinapplet::AppletKeyName(path, keyName, MAX_PATH + 1)) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  THandedPin pin;
  DWORD count = 0, type = 0, bytes = sizeof(count);
  const bool readable =
      ReadText(key, nullptr, pin.Item) &&
      RegQueryValueExW(key, zov::pinapplet::kVerbCountValue, nullptr, &type, reinterpret_cast<BYTE*>(&count),
                       &bytes) == ERROR_SUCCESS &&
      type == REG_DWORD && count > 0 && count <= kMaxVerbs;
  if (readable) {
    ReadText(key, zov::pinapplet::kAuxiliaryValue, pin.Auxiliary);
    pin.Verbs = static_cast<TText*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TText) * count));
    if (pin.Verbs) {
      pin.VerbCount = count;
      for (DWORD i = 0; i < count; ++i) {
        wchar_t name[32] = {};
        wsprintfW(name, L"%s%lu", zov::pinapplet::kVerbValuePrefix, static_cast<unsigned long>(i + 1));
        ReadText(key, name, pin.Verbs[i]);
      }
    }
  }
  RegCloseKey(key);
  if (pin.Verbs) {
    ReadShellStartVerbs(pin);
    CarryOut(pin);
    HeapFree(GetProcessHeap(), 0, pin.Verbs);
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, keyName);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

__declspec(dllexport) LONG APIENTRY CPlApplet(HWND, UINT message, LPARAM, LPARAM) {
  if (message == CPL_INIT) TakeHandedPin();
  // Declined at its initialisation: the Control Panel lists nothing and unloads the applet.
  return 0;
}

}  // extern "C"
