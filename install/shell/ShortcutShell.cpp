/*
 * Carries out the shortcut requests through the system shell's COM objects and string resources.
 * Link changes load the file into a shell link object, alter that object and save it back to the
 * same path; verb requests go from folder to item to verb collection. TSystemShortcutShell's
 * methods start COM for their own duration, so no interface pointer outlives a call. Link changes
 * report failure as false, whereas verb requests throw TComFailure. ShellInUse holds the one
 * current implementation, which SetShortcutShell can replace.
 */
#include "install/shell/ShortcutShell.h"

#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>
#include <propsys.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <shlwapi.h>

#include "engine/system/ShellUtils.h"
#include "install/shell/Pinning.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/WinHandles.h"

namespace zov {

namespace {

constexpr GUID kAppUserModelProperties = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // On success the length excludes the terminator, so it is at most MAX_PATH here; a larger value
  // is the size the call would have needed, and the buffer then holds no path.
  return length == 0 || length > MAX_PATH ? std::wstring() : AppendTrailingBackslash(buffer);
}

// A BSTR owned for one call.
class TBstr {
 public:
  // The length is passed explicitly, so the copy does not depend on a terminator. The destructor
  // frees the string, hence the deleted copy operations: two owners would free it twice.
  explicit TBstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~TBstr() { SysFreeString(value_); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

class TComFailure : public Exception {
 public:
  explicit TComFailure(const wchar_t* what) : Exception(std::wstring(L"Shell call failed: ") + what) {}
};

void Check(HRESULT hr, const wchar_t* what) {
  if (FAILED(hr)) throw TComFailure(what);
}

// The link file loaded for reading and writing.
bool LoadLink(const std::wstring& link, ComPtr<IShellLinkW>& shellLink, ComPtr<IPersistFile>& file) {
  // Both pointers refer to the same COM object, so changes made through shellLink or its other
  // interfaces are what file->Save writes.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.put_void())))
    return false;
  if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.put_void()))) return false;
  return SUCCEEDED(file->Load(link.c_str(), STGM_READWRITE));
}

// The verbs of the shell's item for Path; the caller keeps COM up.
ComPtr<FolderItemVerbs> ItemVerbCollection(const std::wstring& path) {
  ComPtr<IShellDispatch> shell;
  Check(CoCreateInstance(CLSID_Shell, nullptr, CLSCTX_INPROC_SERVER, IID_IShellDispatch, shell.put_void()),
        L"Shell.Application");
  const TBstr folderText(StripTrailingBackslash(ExtractFilePath(path)));
  // The variant merely borrows the string from folderText, which frees it. Calling VariantClear
  // here would free it a second time.
  VARIANT folderName;
  VariantInit(&folderName);
  folderName.vt = VT_BSTR;
  folderName.bstrVal = folderText.get();
  ComPtr<Folder> folder;
  Check(shell->NameSpace(folderName, folder.put()), L"Namespace");
  // The shell can report success and still hand back no object, for instance for a folder it
  // cannot resolve, so the pointer is tested as well as the HRESULT.
  if (!folder) throw TComFailure(L"Namespace");
  const TBstr fileName(ExtractFileName(path));
  ComPtr<FolderItem> item;
  Check(folder->ParseName(fileName.get(), item.put()), L"ParseName");
  if (!item) throw TComFailure(L"ParseName");
  ComPtr<FolderItemVerbs> verbs;
  Check(item->Verbs(verbs.put()), L"Verbs");
  if (!verbs) throw TComFailure(L"Verbs");
  return verbs;
}

ComPtr<FolderItemVerb> VerbAt(FolderItemVerbs& verbs, int index) {
  VARIANT at;
  VariantInit(&at);
  at.vt = VT_I4;
  at.lVal = index;
  ComPtr<FolderItemVerb> verb;
  Check(verbs.Item(at, verb.put()), L"Item");
  if (!verb) throw TComFailure(L"Item");
  return verb;
}

class TSystemShortcutShell : public TShortcutShell {
 public:
  bool SetLinkProperty(const std::wstring& link, TLinkPropertyId id, const TLinkPropertyValue& value) override {
    // Declared first so that it is destroyed last: the interface pointers below are released while
    // COM is still up. The other methods keep the same order.
    ComInit com;
    ComPtr<IShellLinkW> shellLink;
    ComPtr<IPersistFile> file;
    if (!LoadLink(link, shellLink, file)) return false;
    ComPtr<IPropertyStore> store;
    if (FAILED(shellLink->QueryInterface(IID_IPropertyStore, store.put_void()))) return false;
    PROPVARIANT variant;
    PropVariantInit(&variant);
    switch (value.Kind) {
      case TLinkPropertyValue::TKind::Text:
        variant.vt = VT_LPWSTR;
        // The copy comes from the COM task allocator, which is what PropVariantClear below frees.
        // Pointing the variant at value.Text directly would make it free memory it does not own.
        if (FAILED(SHStrDupW(value.Text.c_str(), &variant.pwszVal))) return false;
        break;
      case TLinkPropertyValue::TKind::Flag:
        variant.vt = VT_BOOL;
        // A COM boolean's true is -1, not 1, so the C++ bool is converted explicitly.
        variant.boolVal = value.Flag ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case TLinkPropertyValue::TKind::Number:
        variant.vt = VT_UI4;
        variant.ulVal = value.Number;
        break;
    }
    const PROPERTYKEY key{kAppUserModelProperties, static_cast<DWORD>(id)};
    // Commit changes just the loaded link object; the file on disk stays as it was until Save. The
    // variant is cleared between the two, whether or not the store accepted it.
    bool done = SUCCEEDED(store->SetValue(key, variant)) && SUCCEEDED(store->Commit());
    PropVariantClear(&variant);
    done = done && SUCCEEDED(file->Save(link.c_str(), TRUE));
    return done;
  }

  bool AddLinkFlags(const std::wstring& link, DWORD flags) override {
    ComInit com;
    ComPtr<IShellLinkW> shellLink;
    ComPtr<IPersistFile> file;
    if (!LoadLink(link, shellLink, file)) return false;
    ComPtr<IShellLinkDataList> data;
    DWORD current = 0;
    if (FAILED(shellLink->QueryInterface(IID_IShellLinkDataList, data.put_void())) || FAILED(data->GetFlags(&current)))
      return false;
    // The present flags are merged in because SetFlags replaces the whole set: 0x83 with 0x2000
    // added becomes 0x2083.
    return SUCCEEDED(data->SetFlags(current | flags)) && SUCCEEDED(file->Save(link.c_str(), TRUE));
  }

  std::vector<std::wstring> ItemVerbs(const std::wstring& path) override {
    ComInit com;
    ComPtr<FolderItemVerbs> verbs = ItemVerbCollection(path);
    long count = 0;
    Check(verbs->get_Count(&count), L"Count");
    std::vector<std::wstring> names;
    for (long i = 0; i < count; ++i) {
      BSTR name = nullptr;
      Check(VerbAt(*verbs.get(), static_cast<int>(i))->get_Name(&name), L"Name");
      // The name is copied before its BSTR is freed. A null name becomes an empty entry instead of
      // being skipped, so positions in the result still match the indexes InvokeVerb takes.
      names.emplace_back(name ? name : L"");
      SysFreeString(name);
    }
    return names;
  }

  void InvokeVerb(const std::wstring& path, int index) override {
    ComInit com;
    // The collection is fetched anew, so the index is right only while the shell offers the same
    // verbs in the same order as when ItemVerbs listed them.
    ComPtr<FolderItemVerbs> verbs = ItemVerbCollection(path);
    Check(VerbAt(*verbs.get(), index)->DoIt(), L"DoIt");
  }

  std::vector<std::wstring> ShellStrings(UINT id, bool fromMuiFiles) override {
    std::vector<std::wstring> texts;
    const std::wstring system = SystemFolder();
    if (system.empty()) return texts;
    const TStringList modules =
        fromMuiFiles ? ListMatchingFilesEx(system + L"shell32.dll.mui", true) : TStringList{system + L"shell32.dll"};
    for (const std::wstring& module : modules) {
      std::wstring text = LoadModuleString(module, id);
      if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
  }
};

// Created on first use, which makes it usable from other files' static initializers.
std::unique_ptr<TShortcutShell>& ShellInUse() {
  static std::unique_ptr<TShortcutShell> shell = std::make_unique<TSystemShortcutShell>();
  return shell;
}

}  // namespace

TShortcutShell& ShortcutShell() { return *ShellInUse(); }

void SetShortcutShell(std::unique_ptr<TShortcutShell> shell) {
  // Replacing the shell destroys the previous one, so a reference obtained earlier from
  // ShortcutShell() must not be used afterwards. The cached verb names go too, as they came from
  // the old shell's strings.
  ShellInUse() = shell ? std::move(shell) : std::make_unique<TSystemShortcutShell>();
  ForgetPinVerbNames();
}

std::wstring LoadModuleString(const std::wstring& modulePath, UINT id) {
  const HMODULE module =
      LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return {};
  wchar_t buffer[260] = {};
  // The text is copied into the buffer, so it survives FreeLibrary; anything beyond 259 characters
  // is cut off.
  const int length = LoadStringW(module, id, buffer, 260);
  FreeLibrary(module);
  return length > 0 ? std::wstring(buffer, static_cast<size_t>(length)) : std::wstring();
}

}  // namespace zov
