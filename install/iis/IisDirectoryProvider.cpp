/*
 * Drives the IIS directory provider late bound, through IDispatch calls by name. The lower helpers
 * pack arguments, invoke, and turn a failed HRESULT into a TAutomationFailure; the Adsi operations
 * run their automation inside Guarded, which starts COM and turns that exception into the
 * operation's failure value. Work goes from the web service object to a numbered server and on to
 * its virtual folder. Property puts change only the local object until SetInfo writes them to the
 * store, so an operation that sets properties must end with it.
 */
#include "install/iis/IisDirectoryProvider.h"

#include <oleauto.h>

#include <new>
#include <string>
#include <vector>

#include "engine/core/SetupLog.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/Files.h"
#include "platform/win/ComValues.h"

namespace zov {

namespace {

// An automation call that failed; caught by the operation, which then gives its failure result.
struct TAutomationFailure {
  // Guarded drops the code; AdsiGetAnonymousUser reports it in the log.
  HRESULT Code;
};

// Success codes other than S_OK, such as S_FALSE, pass.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw TAutomationFailure{hr};
}

// The arguments of one call, in the order the script language writes them.
class TArguments {
 public:
  TArguments() = default;
  // A copy would hold the same strings and pointers bit for bit, and both destructors would free
  // them.
  TArguments(const TArguments&) = delete;
  TArguments& operator=(const TArguments&) = delete;
  ~TArguments() {
    for (VARIANT& v : values_) VariantClear(&v);
  }
  TArguments& Text(std::wstring_view text) {
    VARIANT& v = Add();
    // The type is set only after the allocation succeeded, so if it fails the destructor finds an
    // empty variant and frees nothing.
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.bstrVal) throw std::bad_alloc();
    v.vt = VT_BSTR;
    return *this;
  }
  TArguments& Int(int value) {
    VARIANT& v = Add();
    v.vt = VT_I4;
    v.lVal = value;
    return *this;
  }
  TArguments& Bool(bool value) {
    VARIANT& v = Add();
    v.vt = VT_BOOL;
    // Automation's true is -1, with all bits set; a plain 1 may not be recognised.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return *this;
  }
  // Takes the value over (the caller's variant is left empty).
  TArguments& Take(VARIANT& value) {
    // The slot is added before the value moves, so if growing the list throws, the caller still
    // owns the value. VariantInit, unlike VariantClear, empties the source without freeing what
    // now belongs to the list.
    VARIANT& v = Add();
    v = value;
    VariantInit(&value);
    return *this;
  }
  // IDispatch::Invoke wants them last first.
  std::vector<VARIANT> Reversed() const { return std::vector<VARIANT>(values_.rbegin(), values_.rend()); }

 private:
  // The reference holds only until the next Add, which may move the list; the methods above
  // therefore finish with it before they return.
  VARIANT& Add() {
    values_.emplace_back();
    VariantInit(&values_.back());
    return values_.back();
  }
  std::vector<VARIANT> values_;
};

// Calls one member by name and throws on failure. The arguments stay owned by the TArguments
// object, which must outlive the call; result may be null when there is nothing to receive, as
// with a property put.
void Invoke(IDispatch* object, const wchar_t* name, WORD flags, const TArguments& arguments, VARIANT* result) {
  if (!object) throw TAutomationFailure{E_POINTER};
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  Check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  // A bitwise copy that owns nothing and is never cleared. Text("IIsWebServer").Text("3") reaches
  // the object as "3" at index 0 and the class at index 1.
  std::vector<VARIANT> values = arguments.Reversed();
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  // Automation demands that the new value of a property put be passed as an argument named
  // DISPID_PROPERTYPUT; without it the object would reject the call.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO error{};
  UINT badArgument = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &error, &badArgument);
  // The texts of a raised error belong to the caller. They are freed before Check, which may
  // throw; SysFreeString accepts the null pointers left when no error was raised.
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  Check(hr);
}

void Call(IDispatch* object, const wchar_t* method, const TArguments& arguments = TArguments()) {
  // Receives any return value, so that an object or string the method hands back is released.
  TVariant ignored;
  Invoke(object, method, DISPATCH_METHOD, arguments, ignored.put());
}

// Gives a reference independent of the variant, which its holder clears soon afterwards. A null
// pointer or a value that is no object fails as a type mismatch.
ComPtr<IDispatch> DispatchOf(VARIANT& value) {
  if (value.vt == VT_DISPATCH && value.pdispVal) return ComPtr<IDispatch>(value.pdispVal, true);
  if (value.vt == VT_UNKNOWN && value.punkVal) {
    ComPtr<IDispatch> object;
    Check(value.punkVal->QueryInterface(IID_IDispatch, object.put_void()));
    return object;
  }
  throw TAutomationFailure{DISP_E_TYPEMISMATCH};
}

// A method that succeeds but hands back no object counts as failed too, so callers never receive
// an empty pointer.
ComPtr<IDispatch> CallForObject(IDispatch* object, const wchar_t* method, const TArguments& arguments) {
  TVariant result;
  Invoke(object, method, DISPATCH_METHOD, arguments, result.put());
  return DispatchOf(result.get());
}

void Put(IDispatch* object, const wchar_t* property, const TArguments& value) {
  Invoke(object, property, DISPATCH_PROPERTYPUT, value, nullptr);
}
void PutText(IDispatch* object, const wchar_t* property, std::wstring_view text) {
  Put(object, property, TArguments().Text(text));
}
void PutInt(IDispatch* object, const wchar_t* property, int value) {
  Put(object, property, TArguments().Int(value));
}
void PutBool(IDispatch* object, const wchar_t* property, bool value) {
  Put(object, property, TArguments().Bool(value));
}

void Get(IDispatch* object, const wchar_t* property, TVariant& value) {
  Invoke(object, property, DISPATCH_PROPERTYGET, TArguments(), value.put());
}

std::wstring TextOf(VARIANT& value) {
  TVariant text;
  // VARIANT_ALPHABOOL makes a boolean "True" or "False" instead of "-1" or "0". The source is left
  // unchanged; a value with no text form, such as an array, throws.
  Check(VariantChangeType(text.put(), &value, VARIANT_ALPHABOOL, VT_BSTR));
  return text.text();
}

std::wstring GetText(IDispatch* object, const wchar_t* property) {
  TVariant value;
  Get(object, property, value);
  return TextOf(value.get());
}

ComPtr<IDispatch> CreateAutomationObject(const std::wstring& progId) {
  // A hook that returns an empty pointer raises the same kind of failure as a class that is not
  // registered, so operations behave alike with and without it.
  if (const auto& create = IisHooks().CreateObject) {
    ComPtr<IDispatch> object = create(progId);
    if (!object) throw TAutomationFailure{REGDB_E_CLASSNOTREG};
    return object;
  }
  CLSID id{};
  // Fails where the provider is not installed. COM must be running by now, which is why the
  // operations reach this only from within Guarded.
  Check(CLSIDFromProgID(progId.c_str(), &id));
  ComPtr<IDispatch> object;
  Check(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch, object.put_void()));
  return object;
}

ComPtr<IDispatch> WebService() {
  ComPtr<IDispatch> space = CreateAutomationObject(L"IISNamespace");
  // The namespace object is needed just for this lookup and is released on return; the service
  // holds its own reference.
  return CallForObject(space.get(), L"GetObject", TArguments().Text(L"IIsWebService").Text(IisHost + L"/w3svc"));
}

ComPtr<IDispatch> ServerOf(IDispatch* service, int site) {
  // A server's name within the service is its number in decimal: site 3 is "3".
  return CallForObject(service, L"GetObject", TArguments().Text(L"IIsWebServer").Text(IntToStr(site)));
}

// The child of Class and Name under Parent, created when getting it fails.
ComPtr<IDispatch> GetOrCreate(IDispatch* parent, const wchar_t* objectClass, const std::wstring& name) {
  try {
    // Any failure of the lookup leads to the creation attempt, not just a missing child. If that
    // fails as well, its exception reaches the caller. A created child is not stored until the
    // caller runs SetInfo.
    return CallForObject(parent, L"GetObject", TArguments().Text(objectClass).Text(name));
  } catch (const TAutomationFailure&) {
    return CallForObject(parent, L"Create", TArguments().Text(objectClass).Text(name));
  }
}

// Each child of a container, as its enumeration gives it.
template <class Visit>
void ForEachChild(IDispatch* container, Visit visit) {
  TVariant enumerator;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The enumerator is asked for as method and property at once, because automation objects may
  // offer it as either.
  Check(container->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                          &none, enumerator.put(), nullptr, nullptr));
  VARIANT& e = enumerator.get();
  IUnknown* unknown = e.vt == VT_UNKNOWN ? e.punkVal : e.vt == VT_DISPATCH ? e.pdispVal : nullptr;
  if (!unknown) throw TAutomationFailure{DISP_E_TYPEMISMATCH};
  ComPtr<IEnumVARIANT> items;
  Check(unknown->QueryInterface(IID_IEnumVARIANT, items.put_void()));
  for (;;) {
    // A fresh variant for each round, so the previous child's reference is released. Anything but
    // S_OK ends the walk, and visit ends it early by returning false.
    TVariant item;
    ULONG fetched = 0;
    if (items->Next(1, item.put(), &fetched) != S_OK || fetched == 0) break;
    ComPtr<IDispatch> child = DispatchOf(item.get());
    if (!visit(child.get())) break;
  }
}

// The service holds other children besides sites, such as the application pools, and these must
// not be listed or searched as sites.
bool IsWebServer(IDispatch* child) { return SameText(GetText(child, L"Class"), L"IIsWebServer"); }

// The object a property belongs to: the server itself, or its virtual folder at Path.
ComPtr<IDispatch> PropertyOwner(int site, bool ofSite, const std::wstring& folderPath) {
  ComPtr<IDispatch> server = ServerOf(WebService().get(), site);
  if (ofSite) return server;
  // Folder "shop" is looked up as "Root/shop", and an empty path as "Root", the site's root
  // folder.
  return CallForObject(server.get(), L"GetObject", TArguments().Text(L"IIsWebVirtualDir").Text(IisRootPath(folderPath)));
}

// Appends one MimeMap object per "extension=type" item to the folder's MimeMap list.
void AppendMimeMaps(IDispatch* folder, const std::wstring& mimeMap) {
  TStringList items;
  // An item ".log=text/plain" becomes a map with extension ".log" and type "text/plain".
  items.SetCommaText(mimeMap);
  for (int i = 0; i < items.Count(); ++i) {
    std::wstring extension, type;
    SplitAtSeparator(items[i], L"=", extension, type);
    ComPtr<IDispatch> map = CreateAutomationObject(L"MimeMap");
    PutText(map.get(), L"Extension", extension);
    PutText(map.get(), L"MimeType", type);
    // Read anew for each item: the previous round has already stored its entry, so a list kept
    // from before the loop would lose it.
    TVariant list;
    try {
      Invoke(folder, L"Get", DISPATCH_METHOD, TArguments().Text(L"MimeMap"), list.put());
    } catch (const TAutomationFailure&) {
      // A folder that has no MimeMap of its own yet starts an empty list.
    }
    std::vector<VARIANT> entries;
    VARIANT& old = list.get();
    if ((old.vt & VT_ARRAY) && old.parray) {
      // These bounds describe an empty range, so the loop does not run if the real ones cannot be
      // read.
      LONG low = 0, high = -1;
      SafeArrayGetLBound(old.parray, 1, &low);
      SafeArrayGetUBound(old.parray, 1, &high);
      for (LONG at = low; at <= high; ++at) {
        VARIANT entry;
        VariantInit(&entry);
        // The element type decides where the element goes: a whole variant fills entry, a bare
        // object pointer only its pointer field. Either way the entry gets a reference of its own,
        // released below.
        if ((old.vt & VT_TYPEMASK) == VT_VARIANT) {
          Check(SafeArrayGetElement(old.parray, &at, &entry));
        } else if ((old.vt & VT_TYPEMASK) == VT_DISPATCH) {
          entry.vt = VT_DISPATCH;
          Check(SafeArrayGetElement(old.parray, &at, &entry.pdispVal));
        }
        entries.push_back(entry);
      }
    }
    // One place more than before: with two old entries the array has three, and the new map goes
    // to index 2.
    SAFEARRAY* grown = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(entries.size() + 1));
    if (!grown) throw std::bad_alloc();
    VARIANT added;
    VariantInit(&added);
    added.vt = VT_DISPATCH;
    // Borrows the pointer that map owns, so added must not be cleared. Putting it into the array
    // takes a separate reference.
    added.pdispVal = map.get();
    for (LONG at = 0; at < static_cast<LONG>(entries.size()); ++at) SafeArrayPutElement(grown, &at, &entries[at]);
    LONG last = static_cast<LONG>(entries.size());
    SafeArrayPutElement(grown, &last, &added);
    // The array holds its own copies by now, so the ones read from the old list can go.
    for (VARIANT& entry : entries) VariantClear(&entry);
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = grown;
    // Take hands the array to the argument list, whose destructor destroys it after the call;
    // freeing it here as well would be a double free.
    Call(folder, L"Put", TArguments().Text(L"MimeMap").Take(array));
    Call(folder, L"SetInfo");
  }
}

// Runs Operation inside COM; an automation failure gives Failure.
template <class T, class Operation>
T Guarded(T failure, Operation operation) {
  // Declared before the operation runs, so the interface pointers inside it are released while COM
  // is still up. An operation must therefore return plain values, never an interface pointer.
  // Other exceptions, such as std::bad_alloc, pass through.
  const ComInit com;
  try {
    return operation();
  } catch (const TAutomationFailure&) {
    return failure;
  }
}

}  // namespace

std::wstring IisRootPath(const std::wstring& folderName) {
  // "shop/img" gives "Root/shop/img".
  return folderName.empty() ? std::wstring(L"Root") : L"Root/" + folderName;
}

bool AdsiCreateSite(const TIisSiteSettings& s) {
  int number = 0;
  // Number "5" asks for site 5, while a text that is no integer takes the lowest free number. -1
  // means that no number was found, and nothing is created.
  if (!TryStrToInt(s.Number, number)) number = AdsiGetUniqueAccountId();
  if (number == -1) return false;
  return Guarded(false, [&] {
    ComPtr<IDispatch> service = WebService();
    // An existing site with this number is kept and its settings overwritten.
    ComPtr<IDispatch> server = GetOrCreate(service.get(), L"IIsWebServer", IntToStr(number));
    PutText(server.get(), L"ServerComment", s.Description);
    // The form is address:port:host. Port 80 with no address and no host gives ":80:", which means
    // all addresses and any host name. With an empty port the property is left untouched, so an
    // existing site keeps its binding.
    if (!s.Port.empty()) PutText(server.get(), L"ServerBindings", s.IpAddress + L":" + s.Port + L":" + s.HostHeader);
    if (!s.SecurePort.empty())
      PutText(server.get(), L"SecureBindings", s.IpAddress + L":" + s.SecurePort + L":" + s.HostHeader);
    PutInt(server.get(), L"ConnectionTimeout", s.ConnectionTimeout);
    PutBool(server.get(), L"AllowKeepAlive", s.KeepAlive);
    if (s.Logging) {
      PutInt(server.get(), L"LogType", 1);
      PutBool(server.get(), L"DontLog", false);
    } else {
      PutInt(server.get(), L"LogType", 0);
    }
    // The web service's extensions are a wish: a server that refuses them still gets its site.
    const auto tryCall = [&](const wchar_t* method, const wchar_t* argument) {
      try {
        Call(service.get(), method, TArguments().Text(argument));
      } catch (const TAutomationFailure&) {
      }
    };
    if (s.EnableAsp) tryCall(L"EnableWebServiceExtension", L"ASP");
    if (s.AllowExecutables) tryCall(L"EnableExtensionFile", L"*.exe");
    // The extensions belong to the service, not to the server, so they need a SetInfo of their
    // own; the one on the server below would not store them.
    if (s.EnableAsp || s.AllowExecutables) Call(service.get(), L"SetInfo");
    // -1 stands for no limit and overrides MaxConnections.
    PutInt(server.get(), L"MaxConnections", s.UnlimitedConnections ? -1 : s.MaxConnections);
    PutInt(server.get(), L"ServerSize", s.ServerSize);
    // Stores the server and the properties put above; a failure before this point leaves them
    // unwritten.
    Call(server.get(), L"SetInfo");
    return true;
  });
}

bool AdsiCreateVirtualFolder(const TIisFolderSettings& f) {
  return Guarded(false, [&] {
    ComPtr<IDispatch> service = WebService();
    // The site must already exist; only the folder is created when missing.
    ComPtr<IDispatch> server = ServerOf(service.get(), f.Site);
    ComPtr<IDispatch> folder = GetOrCreate(server.get(), L"IIsWebVirtualDir", IisRootPath(f.Name));
    PutText(folder.get(), L"Path", f.PhysicalPath);
    PutBool(folder.get(), L"AccessSource", f.SourceAccess);
    PutBool(folder.get(), L"AccessRead", f.Read);
    PutBool(folder.get(), L"AccessWrite", f.Write);
    PutBool(folder.get(), L"EnableDirBrowsing", f.DirectoryBrowsing);
    // Inverted, since the property says when not to log.
    PutBool(folder.get(), L"DontLog", !f.LogVisits);
    PutBool(folder.get(), L"ContentIndexed", f.IndexContent);
    // A copy, because an empty pool is the sign below that no pool can be assigned. Failing to
    // find or create one, as on IIS 5, which has no pools, drops the assignment but not the
    // folder.
    std::wstring pool = f.ApplicationPool;
    if (!pool.empty()) {
      try {
        ComPtr<IDispatch> pools =
            CallForObject(service.get(), L"GetObject", TArguments().Text(L"IIsApplicationPools").Text(L"AppPools"));
        try {
          // Only asks whether the pool exists; the object itself is not kept.
          CallForObject(pools.get(), L"GetObject", TArguments().Text(L"IIsApplicationPool").Text(pool));
        } catch (const TAutomationFailure&) {
          ComPtr<IDispatch> created =
              CallForObject(pools.get(), L"Create", TArguments().Text(L"IIsApplicationPool").Text(pool));
          // The new pool is stored before the folder refers to it by name.
          Call(created.get(), L"SetInfo");
        }
      } catch (const TAutomationFailure&) {
        pool.clear();
      }
      if (!pool.empty()) PutText(folder.get(), L"AppPoolId", pool);
    }
    if (f.ApplicationMode >= 1 && f.ApplicationMode <= 3) {
      // Translates the mode to AppCreate2's number: 1 (low) gives 0, 2 (pooled) gives 2, 3 (high)
      // gives 1. Index 0 is a filler, because mode 0, like any value outside 1 to 3, creates no
      // application.
      constexpr int kAppCreateMode[] = {0, 0, 2, 1};
      Call(folder.get(), L"AppCreate2", TArguments().Int(kAppCreateMode[f.ApplicationMode]));
      PutText(folder.get(), L"AppFriendlyName", f.ApplicationPool);
    }
    // The levels add up: 0 allows neither, 1 scripts only, 2 scripts and executables.
    PutBool(folder.get(), L"AccessScript", f.ExecutePermissions > 0);
    PutBool(folder.get(), L"AccessExecute", f.ExecutePermissions > 1);
    PutBool(folder.get(), L"EnableDefaultDoc", f.EnableDefaultDocument);
    PutText(folder.get(), L"DefaultDoc", f.DefaultDocuments);
    if (!f.DocumentFooter.empty()) {
      PutBool(folder.get(), L"EnableDocFooter", true);
      PutText(folder.get(), L"DefaultDocFooter", f.DocumentFooter);
    } else {
      PutBool(folder.get(), L"EnableDocFooter", false);
    }
    PutBool(folder.get(), L"AuthAnonymous", f.AnonymousAccess);
    PutBool(folder.get(), L"AuthNTLM", f.IntegratedAuthentication);
    PutBool(folder.get(), L"AuthBasic", f.BasicAuthentication);
    Call(folder.get(), L"SetInfo");
    // Comes after SetInfo, so the folder is stored first. If a map then fails, the result is false
    // but the folder remains.
    if (!f.MimeMap.empty()) AppendMimeMaps(folder.get(), f.MimeMap);
    return true;
  });
}

std::wstring AdsiGetSiteList() {
  return Guarded(std::wstring(), [] {
    // The names are gathered before joining, and a failure part way gives empty text rather than a
    // partial list. No sites at all also gives empty text.
    TStringList names;
    ForEachChild(WebService().get(), [&names](IDispatch* child) {
      if (IsWebServer(child)) names.Add(GetText(child, L"ServerComment"));
      return true;
    });
    std::wstring list;
    // The mark goes before each name but the first: "A" and "B" give "A$NEWLINE$B".
    for (int i = 0; i < names.Count(); ++i) list += (i ? L"$NEWLINE$" : L"") + names[i];
    return list;
  });
}

int AdsiGetSiteIndex(const std::wstring& description) {
  return Guarded(0, [&] {
    int number = 0;
    ForEachChild(WebService().get(), [&](IDispatch* child) {
      // The description must match exactly, including case. Returning true moves on to the next
      // child; the first match returns false and stops the walk.
      if (!IsWebServer(child) || GetText(child, L"ServerComment") != description) return true;
      // The server's name is its number as text, so "3" gives 3; a name that is no number gives 0,
      // the same as not found.
      number = StrToIntDef(GetText(child, L"Name"), 0);
      return false;
    });
    return number;
  });
}

bool AdsiGetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                     std::wstring& value) {
  // Set first, so it stands wherever the work below fails; it is replaced only once the property
  // has been both read and turned into text.
  value = L"!ERROR!";
  return Guarded(false, [&] {
    ComPtr<IDispatch> owner = PropertyOwner(site, ofSite, folderPath);
    TVariant got;
    Invoke(owner.get(), L"Get", DISPATCH_METHOD, TArguments().Text(name), got.put());
    value = TextOf(got.get());
    return true;
  });
}

bool AdsiSetProperty(int site, bool ofSite, const std::wstring& folderPath, const std::wstring& name,
                     const std::wstring& value) {
  return Guarded(false, [&] {
    ComPtr<IDispatch> owner = PropertyOwner(site, ofSite, folderPath);
    // The value goes over as text whatever the property's own type is.
    Call(owner.get(), L"Put", TArguments().Text(name).Text(value));
    Call(owner.get(), L"SetInfo");
    return true;
  });
}

bool AdsiDeleteSite(int site) {
  return Guarded(false, [&] {
    // No SetInfo follows, because a container's Delete acts on the store directly.
    Call(WebService().get(), L"Delete", TArguments().Text(L"IIsWebServer").Text(IntToStr(site)));
    return true;
  });
}

bool AdsiDeleteVirtualFolder(int site, const std::wstring& folderPath) {
  return Guarded(false, [&] {
    ComPtr<IDispatch> server = ServerOf(WebService().get(), site);
    // An empty path stands for the site's root folder, "Root".
    Call(server.get(), L"Delete", TArguments().Text(L"IIsWebVirtualDir").Text(IisRootPath(folderPath)));
    return true;
  });
}

int AdsiGetSiteState(int site) {
  return Guarded(-1, [&] {
    ComPtr<IDispatch> server = ServerOf(WebService().get(), site);
    // The status is read as text and turned back into a number; a text that is no number gives the
    // same -1 as an unreachable site.
    return StrToIntDef(GetText(server.get(), L"Status"), -1);
  });
}

bool AdsiControlSite(int site, int action) {
  // The range check keeps the index into kActions valid. Asking for the state first rejects a site
  // that cannot be reached before a command is sent.
  if (action < 0 || action > 3 || AdsiGetSiteState(site) == -1) return false;
  return Guarded(false, [&] {
    ComPtr<IDispatch> server = ServerOf(WebService().get(), site);
    // Pausing or continuing a stopped site needs it started first.
    if (action >= 2) Call(server.get(), L"Start");
    // The position is the action's number: action 2 calls "Start" above and then "Pause".
    constexpr const wchar_t* kActions[] = {L"Start", L"Stop", L"Pause", L"Continue"};
    Call(server.get(), kActions[action]);
    return true;
  });
}

std::wstring AdsiGetAnonymousUser() {
  // A free number is needed because the account is read from a temporary site, which must not
  // collide with a real one.
  const int number = AdsiGetUniqueAccountId();
  if (number == -1) return {};
  return Guarded(std::wstring(), [&] {
    ComPtr<IDispatch> service = WebService();
    ComPtr<IDispatch> server =
        CallForObject(service.get(), L"Create", TArguments().Text(L"IIsWebServer").Text(IntToStr(number)));
    // Stores the new site before its account is read. It has no anonymous user of its own, so it
    // shows the one inherited from the web service.
    Call(server.get(), L"SetInfo");
    std::wstring user;
    // A failed read leaves user empty and goes on, because the temporary site must still be
    // deleted.
    try {
      user = GetText(server.get(), L"AnonymousUserName");
    } catch (const TAutomationFailure&) {
    }
    // Lets go of the site's object before the site is deleted.
    server.reset();
    // The site exists only to read the account: one left behind is named in the log, so that
    // an administrator can remove it.
    try {
      Call(service.get(), L"Delete", TArguments().Text(L"IIsWebServer").Text(IntToStr(number)));
    } catch (const TAutomationFailure& failure) {
      // The code passes through an unsigned type so that it prints as a positive decimal:
      // 0x80070005 appears as 2147942405. The user name already read is still returned.
      WriteSetupLogLine(L"    The temporary IIS site " + IntToStr(number) +
                        L" made to read the anonymous user was not deleted (error " +
                        IntToStr(static_cast<int64_t>(static_cast<uint32_t>(failure.Code))) + L")");
    }
    return user;
  });
}

int AdsiGetUniqueAccountId() {
  return Guarded(-1, [] {
    // Stands outside the inner try, so an unreachable service gives -1; inside, its failure would
    // look like number 1 being free.
    ComPtr<IDispatch> service = WebService();
    for (int number = 1; number > 0; ++number) {
      try {
        // Tries numbers upward until a lookup fails: with sites 1, 2 and 4 the answer is 3. The
        // number is not reserved, so it is free only until someone creates that site.
        ServerOf(service.get(), number);
      } catch (const TAutomationFailure&) {
        return number;
      }
    }
    return -1;
  });
}

}  // namespace zov
