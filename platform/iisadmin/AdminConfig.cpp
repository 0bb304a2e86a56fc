/*
 * Opens COM and the writable administration manager for a session, walks from sections down to
 * elements, collections and properties, and passes values as VARIANTs. Failed calls and missing
 * objects turn into TAdminFailure, which GetText answers with false and the property functions at
 * the end with FALSE. Writes stay pending in the manager until Commit runs, so a session that ends
 * without it drops them. Callers declare the session before the elements they take from it, so
 * that C++ releases the elements first.
 */
#include "platform/iisadmin/AdminConfig.h"

#include <oleauto.h>

#include "platform/win/ComValues.h"

namespace zov::iisadmin {

// Success codes such as S_FALSE pass, so code that needs a returned object also tests the pointer
// itself.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw TAdminFailure{hr};
}

namespace {

// Holds a plain number with no memory behind it, so nobody has to clear it. As a collection index,
// VT_UI4 selects by position; SetInt uses the same form for a value.
VARIANT IndexVariant(DWORD index) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = index;
  return v;
}

ComPtr<IAppHostProperty> PropertyOf(IAppHostElement* element, const std::wstring& name) {
  // Turns an empty element, such as an unsuccessful Find, into a failure instead of a call through
  // null.
  if (!element) throw TAdminFailure{E_POINTER};
  ComPtr<IAppHostProperty> property;
  const TBstr bstr(name);
  Check(element->GetPropertyByName(bstr.get(), property.put()));
  if (!property) throw TAdminFailure{E_POINTER};
  return property;
}

void PutValue(IAppHostElement* element, const std::wstring& name, VARIANT& value) {
  Check(PropertyOf(element, name)->put_Value(value));
}

// The number of a site element; false for an element without one.
bool SiteIdOf(IAppHostElement* site, int& id) {
  std::wstring text;
  if (!GetText(site, L"id", text) || text.empty()) return false;
  wchar_t* end = nullptr;
  const long n = wcstol(text.c_str(), &end, 10);
  if (*end != L'\0') return false;
  id = static_cast<int>(n);
  return true;
}

// Ordinal comparison, so the result does not depend on the machine's language.
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

// com_ is declared before manager_, so COM is started before the manager is created. A failed
// result is kept rather than thrown: a thread already in another COM mode can still go on, but
// that failed call must not be balanced with CoUninitialize.
TAdminSession::TAdminSession() : com_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
  Check(CoCreateInstance(CLSID_AppHostWritableAdminManager, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IAppHostWritableAdminManager, manager_.put_void()));
  const TBstr path(kAppHostPath);
  // CommitChanges writes to this path, so it is set before a caller can change anything.
  Check(manager_->put_CommitPath(path.get()));
}

TAdminSession::~TAdminSession() {
  // Members are destroyed after this body, so the manager has to be released by hand before COM
  // goes away.
  manager_.reset();
  if (SUCCEEDED(com_)) CoUninitialize();
}

TElement TAdminSession::Section(const std::wstring& name, const std::wstring& path) const {
  TElement section;
  const TBstr bstrName(name), bstrPath(path);
  Check(manager_->GetAdminSection(bstrName.get(), bstrPath.get(), section.put()));
  if (!section) throw TAdminFailure{E_POINTER};
  return section;
}

void TAdminSession::Commit() const { Check(manager_->CommitChanges()); }

TCollection TAdminSession::Sites() const { return CollectionOf(Section(L"system.applicationHost/sites").get()); }

TElement TAdminSession::Site(int id) const {
  const TCollection sites = Sites();
  const DWORD count = CountOf(sites.get());
  for (DWORD i = 0; i < count; ++i) {
    TElement site = ItemAt(sites.get(), i);
    int siteId = 0;
    if (SiteIdOf(site.get(), siteId) && siteId == id) return site;
  }
  return {};
}

// Tries the numbers upwards and scans the sites for each one: with 1, 2 and 4 taken it gives 3.
int TAdminSession::UniqueSiteId() const {
  const TCollection sites = Sites();
  const DWORD count = CountOf(sites.get());
  for (int id = 1; id > 0; ++id) {
    bool used = false;
    for (DWORD i = 0; i < count && !used; ++i) {
      int siteId = 0;
      used = SiteIdOf(ItemAt(sites.get(), i).get(), siteId) && siteId == id;
    }
    if (!used) return id;
  }
  return -1;
}

std::wstring TAdminSession::LocationOf(int site, const std::wstring& folder) const {
  const TElement element = Site(site);
  if (!element) throw TAdminFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
  // The path uses the site's name, not its number: site 3 named "Shop" with folder "a/b" gives
  // "MACHINE/WEBROOT/APPHOST/Shop/a/b".
  std::wstring path = std::wstring(kAppHostPath) + L"/" + TextOf(element.get(), L"name");
  if (!folder.empty()) path += L"/" + folder;
  return path;
}

TCollection CollectionOf(IAppHostElement* element) {
  if (!element) throw TAdminFailure{E_POINTER};
  TCollection collection;
  Check(element->get_Collection(collection.put()));
  if (!collection) throw TAdminFailure{E_POINTER};
  return collection;
}

DWORD CountOf(IAppHostElementCollection* collection) {
  DWORD count = 0;
  Check(collection->get_Count(&count));
  return count;
}

TElement ItemAt(IAppHostElementCollection* collection, DWORD index) {
  TElement element;
  Check(collection->get_Item(IndexVariant(index), element.put()));
  if (!element) throw TAdminFailure{E_POINTER};
  return element;
}

// For "x/y" it takes x from the element, then y from x; a missing step fails the whole walk.
TElement Child(IAppHostElement* element, const std::wstring& path) {
  TElement current(element, true);
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find(L'/', start);
    const std::wstring name = path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
    TElement next;
    const TBstr bstr(name);
    Check(current->GetElementByName(bstr.get(), next.put()));
    if (!next) throw TAdminFailure{E_POINTER};
    current = next;
    if (slash == std::wstring::npos) break;
    start = slash + 1;
  }
  return current;
}

// A missing attribute, an empty element and a failed conversion look alike to the caller, and
// value keeps its old content then.
bool GetText(IAppHostElement* element, const std::wstring& name, std::wstring& value) {
  try {
    const ComPtr<IAppHostProperty> property = PropertyOf(element, name);
    TVariant raw, text;
    Check(property->get_Value(raw.put()));
    // VARIANT_ALPHABOOL gives booleans as words rather than as -1 and 0.
    Check(VariantChangeType(text.put(), &raw.get(), VARIANT_ALPHABOOL, VT_BSTR));
    value = text.text();
    return true;
  } catch (const TAdminFailure&) {
    return false;
  }
}

std::wstring TextOf(IAppHostElement* element, const std::wstring& name) {
  std::wstring value;
  if (!GetText(element, name, value)) throw TAdminFailure{E_INVALIDARG};
  return value;
}

int IntOf(IAppHostElement* element, const std::wstring& name) {
  const ComPtr<IAppHostProperty> property = PropertyOf(element, name);
  TVariant raw, number;
  Check(property->get_Value(raw.put()));
  Check(VariantChangeType(number.put(), &raw.get(), 0, VT_I4));
  return number.get().lVal;
}

void SetText(IAppHostElement* element, const std::wstring& name, const std::wstring& value) {
  TVariant v;
  v.get().bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (!v.get().bstrVal) throw TAdminFailure{E_OUTOFMEMORY};
  // The type is set after the allocation has succeeded, so the variant does not claim a string it
  // lacks.
  v.get().vt = VT_BSTR;
  PutValue(element, name, v.get());
}

void SetBool(IAppHostElement* element, const std::wstring& name, bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // COM's true is -1, not the 1 of a C++ bool.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  PutValue(element, name, v);
}

void SetInt(IAppHostElement* element, const std::wstring& name, uint32_t value) {
  VARIANT v = IndexVariant(value);
  PutValue(element, name, v);
}

// Items without the attribute are skipped. index is written on a match alone, and holds until the
// collection changes.
TElement Find(IAppHostElementCollection* collection, const std::wstring& attribute, const std::wstring& value,
              DWORD* index) {
  const DWORD count = CountOf(collection);
  for (DWORD i = 0; i < count; ++i) {
    TElement item = ItemAt(collection, i);
    std::wstring text;
    if (GetText(item.get(), attribute, text) && SameTextIgnoringCase(text, value)) {
      if (index) *index = i;
      return item;
    }
  }
  return {};
}

TElement NewElement(IAppHostElementCollection* collection, const std::wstring& name) {
  TElement element;
  const TBstr bstr(name);
  Check(collection->CreateNewElement(bstr.get(), element.put()));
  if (!element) throw TAdminFailure{E_POINTER};
  return element;
}

void Append(IAppHostElementCollection* collection, IAppHostElement* element) {
  // Position -1 adds at the end.
  Check(collection->AddElement(element, -1));
}

void DeleteAt(IAppHostElementCollection* collection, DWORD index) {
  Check(collection->DeleteElement(IndexVariant(index)));
}

// Goes from the method's name to its definition, then to an instance, and executes that without
// setting inputs.
void RunMethod(IAppHostElement* element, const std::wstring& name) {
  ComPtr<IAppHostMethodCollection> methods;
  Check(element->get_Methods(methods.put()));
  if (!methods) throw TAdminFailure{E_POINTER};
  TVariant key;
  key.get().bstrVal = SysAllocString(name.c_str());
  if (!key.get().bstrVal) throw TAdminFailure{E_OUTOFMEMORY};
  key.get().vt = VT_BSTR;
  ComPtr<IAppHostMethod> method;
  Check(methods->get_Item(key.get(), method.put()));
  if (!method) throw TAdminFailure{E_POINTER};
  ComPtr<IAppHostMethodInstance> instance;
  Check(method->CreateInstance(instance.put()));
  if (!instance) throw TAdminFailure{E_POINTER};
  Check(instance->Execute());
}

void Answer(wchar_t* buffer, int capacity, const std::wstring& text) {
  if (!buffer || capacity <= 0) return;
  // One character is kept for the zero: capacity 5 turns "Hello" into "Hell".
  const size_t n = text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity - 1);
  text.copy(buffer, n);
  buffer[n] = L'\0';
}

// Splits at the last slash: "a/b/c" means attribute c of child a/b, and "c" an attribute of the
// element itself. A site's collection holds applications and an application's holds virtual
// folders, so folder "shop" is tried as application "/shop", then as folder "/shop" of the root
// application "/".
TElement PropertyElement(const TAdminSession& session, int site, const std::wstring& folder,
                         const std::wstring& name, std::wstring& attribute) {
  const size_t slash = name.rfind(L'/');
  attribute = slash == std::wstring::npos ? name : name.substr(slash + 1);
  const std::wstring childPath = slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
  TElement owner = session.Site(site);
  if (!owner) throw TAdminFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
  if (!folder.empty()) {
    const TCollection applications = CollectionOf(owner.get());
    const std::wstring path = L"/" + folder;
    TElement application = Find(applications.get(), L"path", path);
    if (application) {
      std::wstring ignored;
      // An attribute of the application itself, else of its root folder (physicalPath ...).
      if (childPath.empty() && GetText(application.get(), attribute, ignored)) return application;
      owner = Find(CollectionOf(application.get()).get(), L"path", L"/");
    } else {
      TElement root = Find(applications.get(), L"path", L"/");
      if (!root) throw TAdminFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
      owner = Find(CollectionOf(root.get()).get(), L"path", path);
    }
    if (!owner) throw TAdminFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
  }
  return childPath.empty() ? owner : Child(owner.get(), childPath);
}

TElement ExtendedElement(const TAdminSession& session, int site, const std::wstring& folder,
                         const std::wstring& name, std::wstring& attribute) {
  const size_t slash = name.rfind(L'/');
  // A section is required here, so "attr" and "/attr" are refused.
  if (slash == std::wstring::npos || slash == 0) throw TAdminFailure{E_INVALIDARG};
  attribute = name.substr(slash + 1);
  return session.Section(name.substr(0, slash), session.LocationOf(site, folder));
}

namespace {

// A null pointer must not reach the wstring constructor, so it becomes empty text.
std::wstring TextOrEmpty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

}  // namespace

BOOL GetPropertyOf(TPropertyResolver resolve, int site, const wchar_t* folder, const wchar_t* name, wchar_t* buffer,
                   int capacity) noexcept {
  Answer(buffer, capacity, L"");
  try {
    const TAdminSession session;
    std::wstring attribute;
    const TElement owner = resolve(session, site, TextOrEmpty(folder), TextOrEmpty(name), attribute);
    Answer(buffer, capacity, TextOf(owner.get(), attribute));
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL SetPropertyOf(TPropertyResolver resolve, int site, const wchar_t* folder, const wchar_t* name,
                   const wchar_t* value) noexcept {
  try {
    const TAdminSession session;
    std::wstring attribute;
    const TElement owner = resolve(session, site, TextOrEmpty(folder), TextOrEmpty(name), attribute);
    SetText(owner.get(), attribute, TextOrEmpty(value));
    // Without this the new value would be lost with the session.
    session.Commit();
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace zov::iisadmin
