// "ahadmin_wrapper.dll": the engine's IIS 7 and later operations on sites, virtual folders
// and their properties, as exports of undecorated stdcall names.
#include <windows.h>

#include <string>

#include "platform/iisadmin/AdminConfig.h"

using namespace zov::iisadmin;

namespace {

// Runs an export's body: a configuration that fails in any call gives the default answer.
template <class T, class Body>
T Guarded(T failure, Body body) noexcept {
  // Everything thrown ends here, not TAdminFailure alone, so running out of memory also gives the
  // default. The body's session and elements are its own locals and are released before that
  // answer is returned.
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// Accepts a whole decimal number within int and leaves value alone otherwise: "12" passes, while
// "12x" and "3000000000" do not.
bool ToInt(const std::wstring& text, int& value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  const long long n = wcstoll(text.c_str(), &end, 10);
  if (*end != L'\0' || n < INT_MIN || n > INT_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

// Seconds as the configuration's time span.
std::wstring TimeSpan(int seconds) {
  if (seconds < 0) seconds = 0;
  wchar_t text[32];
  // 3725 gives 01:02:05. The largest int still fits the 32 characters.
  swprintf(text, 32, L"%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// The address, port and host make one text: port 80 without address or host gives "*:80:".
void AddBinding(IAppHostElement* site, const wchar_t* protocol, const std::wstring& ip, const std::wstring& port,
                const std::wstring& host) {
  const TCollection bindings = CollectionOf(Child(site, L"bindings").get());
  const std::wstring information = (ip.empty() ? std::wstring(L"*") : ip) + L":" + port + L":" + host;
  // Keeps a repeated call on an existing site from adding the binding twice.
  if (Find(bindings.get(), L"bindingInformation", information)) return;
  const TElement binding = NewElement(bindings.get(), L"binding");
  SetText(binding.get(), L"protocol", protocol);
  SetText(binding.get(), L"bindingInformation", information);
  Append(bindings.get(), binding.get());
}

// The application pool of that name, made when missing; ASP.NET version Code sets its runtime.
void EnsurePool(const TAdminSession& session, const std::wstring& name, int code) {
  const TCollection pools = CollectionOf(session.Section(L"system.applicationHost/applicationPools").get());
  // An existing pool is changed in place; a new one gets its name and runtime first and joins the
  // collection last.
  TElement pool = Find(pools.get(), L"name", name);
  const bool made = !pool;
  if (made) {
    pool = NewElement(pools.get(), L"add");
    SetText(pool.get(), L"name", name);
  }
  // Other codes leave the runtime as it is.
  const wchar_t* runtime = code == 1 ? L"v1.1" : code == 2 ? L"v2.0" : code == 4 ? L"v4.0" : nullptr;
  if (runtime) SetText(pool.get(), L"managedRuntimeVersion", runtime);
  if (made) Append(pools.get(), pool.get());
}

// A virtual folder element of Folders at Path, made when missing.
TElement FolderAt(IAppHostElementCollection* folders, const std::wstring& path, bool& made) {
  TElement folder = Find(folders, L"path", path);
  made = !folder;
  if (made) {
    folder = NewElement(folders, L"virtualDirectory");
    SetText(folder.get(), L"path", path);
  }
  return folder;
}

// execute is a level: 1 adds Script, 2 adds Script and Execute. Read with level 2 gives
// "Read,Script,Execute", and no flag at all gives empty text.
std::wstring AccessPolicy(bool source, bool read, bool write, int execute) {
  std::wstring policy;
  const auto add = [&policy](bool on, const wchar_t* name) {
    if (!on) return;
    if (!policy.empty()) policy += L",";
    policy += name;
  };
  add(read, L"Read");
  add(write, L"Write");
  add(source, L"Source");
  add(execute > 0, L"Script");
  add(execute > 1, L"Execute");
  return policy;
}

// Every comma-separated item of List as a new element of Collection, one attribute each.
template <class Fill>
void AddItems(IAppHostElementCollection* collection, const wchar_t* elementName, const std::wstring& list,
              Fill fill) {
  // Empty items are skipped, so "a,,b" gives a and b, and an empty list gives nothing. Spaces
  // around an item are kept as part of it.
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(L',', start);
    const std::wstring item = list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    if (!item.empty()) {
      const TElement element = NewElement(collection, elementName);
      // fill may refuse an item by giving false; its element is then released without having
      // joined the collection.
      if (fill(element.get(), item)) Append(collection, element.get());
    }
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
}

int MappedState(int state) {
  // The configuration's Starting, Started, Stopping, Stopped as the older server's codes.
  constexpr int kStates[] = {1, 2, 3, 4};
  // State 0 gives 1 and state 3 gives 4; the range test keeps other values from reading outside
  // the table.
  return state >= 0 && state < 4 ? kStates[state] : -1;
}

}  // namespace

extern "C" {

void WINAPI GetIISSiteListW(wchar_t* buffer, int capacity) {
  Answer(buffer, capacity, L"");
  Guarded(0, [&] {
    const TAdminSession session;
    const TCollection sites = session.Sites();
    std::wstring list;
    const DWORD count = CountOf(sites.get());
    // The separator goes before every name but the first. One unreadable name fails the whole
    // list, which leaves the buffer empty, as no part of the list has been written yet.
    for (DWORD i = 0; i < count; ++i) list += (i ? L"$NEWLINE$" : L"") + TextOf(ItemAt(sites.get(), i).get(), L"name");
    Answer(buffer, capacity, list);
    return 0;
  });
}

// 0 stands for no such site and for a failure alike. The name is compared ignoring case.
void WINAPI GetIISSiteIndexW(const wchar_t* description, int* result) {
  if (!result) return;
  *result = Guarded(0, [&] {
    const TAdminSession session;
    const TElement site = Find(session.Sites().get(), L"name", Text(description));
    return site ? IntOf(site.get(), L"id") : 0;
  });
}

void WINAPI GetIISUniqueAccountID(int* result) {
  if (!result) return;
  *result = Guarded(-1, [] { return TAdminSession().UniqueSiteId(); });
}

// A missing site, a failed read and an unknown state give the same -1.
void WINAPI GetIISSiteState(int id, int* result) {
  if (!result) return;
  *result = Guarded(-1, [&] {
    const TAdminSession session;
    const TElement site = session.Site(id);
    return site ? MappedState(IntOf(site.get(), L"state")) : -1;
  });
}

BOOL WINAPI ControlIISSite(int id, int action) {
  return Guarded(FALSE, [&] {
    const TAdminSession session;
    const TElement site = session.Site(id);
    // Sites of IIS 7 and later cannot be paused: continuing one is starting it.
    if (!site || action < 0 || action > 3 || action == 2) return FALSE;
    // Action 1 stops the site; 0 and 3 both start it, and 2 was refused above. Nothing is
    // committed, as no configuration is changed.
    RunMethod(site.get(), action == 1 ? L"Stop" : L"Start");
    return TRUE;
  });
}

BOOL WINAPI DeleteIISSite(int id) {
  return Guarded(FALSE, [&] {
    const TAdminSession session;
    const TCollection sites = session.Sites();
    DWORD index = 0;
    // The number is searched as text because Find compares texts; the search also gives the
    // position that DeleteAt needs.
    if (!Find(sites.get(), L"id", std::to_wstring(id), &index)) return FALSE;
    DeleteAt(sites.get(), index);
    session.Commit();
    return TRUE;
  });
}

// Makes the site, or updates the one that has the number already. Works in two commits: first the
// site with its bindings and limits, then the settings of its location. A failure between the two
// gives FALSE although the site has been written.
BOOL WINAPI CreateIISSiteW(const wchar_t* description, const wchar_t* number, const wchar_t* ip, const wchar_t* host,
                           const wchar_t* port, const wchar_t* securePort, int timeout, BOOL keepAlive, BOOL logging,
                           BOOL enableAsp, BOOL allowExecutables, BOOL unlimited, BOOL autoStart, int maxConnections,
                           int serverSize) {
  (void)serverSize;  // the server tunes itself since IIS 7
  return Guarded(FALSE, [&] {
    const TAdminSession session;
    int id = 0;
    // Without a readable number the lowest free one is taken. "0" and "-5" are readable and are
    // refused on the next line.
    if (!ToInt(Text(number), id)) id = session.UniqueSiteId();
    if (id <= 0) return FALSE;
    const TCollection sites = session.Sites();
    TElement site = session.Site(id);
    const bool made = !site;
    if (made) {
      site = NewElement(sites.get(), L"site");
      SetInt(site.get(), L"id", static_cast<uint32_t>(id));
    }
    SetText(site.get(), L"name", Text(description));
    SetBool(site.get(), L"serverAutoStart", autoStart != 0);
    // The number and name are set before the new site joins the collection; bindings and limits
    // are then filled in on the same element.
    if (made) Append(sites.get(), site.get());
    if (!Text(port).empty()) AddBinding(site.get(), L"http", Text(ip), Text(port), Text(host));
    if (!Text(securePort).empty()) AddBinding(site.get(), L"https", Text(ip), Text(securePort), Text(host));
    const TElement limits = Child(site.get(), L"limits");
    SetText(limits.get(), L"connectionTimeout", TimeSpan(timeout));
    // The unlimited flag wins over maxConnections and stores the largest unsigned value.
    SetInt(limits.get(), L"maxConnections", unlimited ? 0xFFFFFFFFu : static_cast<uint32_t>(maxConnections));
    SetBool(Child(site.get(), L"logFile").get(), L"enabled", logging != 0);
    session.Commit();
    // The settings of the site's own location need the site to exist first.
    const std::wstring location = session.LocationOf(id, L"");
    SetBool(session.Section(L"system.webServer/httpProtocol", location).get(), L"allowKeepAlive", keepAlive != 0);
    // With neither flag the access policy is left untouched; allowing executables includes
    // scripts, giving "Read,Script,Execute" against "Read,Script".
    if (enableAsp || allowExecutables) {
      const TElement handlers = session.Section(L"system.webServer/handlers", location);
      SetText(handlers.get(), L"accessPolicy", AccessPolicy(false, true, false, allowExecutables ? 2 : 1));
    }
    session.Commit();
    return TRUE;
  });
}

// Places the folder in the tree of site, applications and virtual folders, commits, then writes
// the settings of its location and commits again. A folder that exists already is updated.
BOOL WINAPI CreateIISSiteFolderW(const wchar_t* name, int id, const wchar_t* physicalPath, BOOL source, BOOL read,
                                 BOOL write, BOOL browse, BOOL logVisits, BOOL indexContent, int mode, int execute,
                                 BOOL defaultDocument, const wchar_t* documents, const wchar_t* footer,
                                 BOOL anonymous, BOOL integrated, BOOL basic, const wchar_t* mimeMap,
                                 const wchar_t* pool, int aspNet) {
  (void)indexContent;  // no content indexing in IIS 7 and later
  (void)footer;        // nor document footers
  return Guarded(FALSE, [&] {
    const TAdminSession session;
    const TElement site = session.Site(id);
    if (!site) return FALSE;
    const std::wstring folder = Text(name);
    const std::wstring path = L"/" + folder;
    if (!Text(pool).empty()) EnsurePool(session, Text(pool), aspNet);
    const TCollection applications = CollectionOf(site.get());
    // The site's root and a folder with its own application mode are applications; any
    // other folder is a virtual folder of the root application.
    const bool isApplication = folder.empty() || mode != 0;
    // Folder "docs" with mode 0 is folder "/docs" in application "/"; with another mode it is
    // application "/docs" with a folder "/" of its own.
    TElement application = Find(applications.get(), L"path", isApplication ? path : std::wstring(L"/"));
    const bool madeApplication = !application;
    if (madeApplication) {
      // A virtual folder needs the root application to exist already; it is not made on the way.
      if (!isApplication) return FALSE;
      application = NewElement(applications.get(), L"application");
      SetText(application.get(), L"path", path);
    }
    if (isApplication && !Text(pool).empty()) SetText(application.get(), L"applicationPool", Text(pool));
    const TCollection folders = CollectionOf(application.get());
    bool madeFolder = false;
    const TElement directory = FolderAt(folders.get(), isApplication ? std::wstring(L"/") : path, madeFolder);
    SetText(directory.get(), L"physicalPath", Text(physicalPath));
    // Built from the inside out: a new folder joins its application, then a new application joins
    // the site.
    if (madeFolder) Append(folders.get(), directory.get());
    if (madeApplication) Append(applications.get(), application.get());
    session.Commit();

    const std::wstring location = session.LocationOf(id, folder);
    SetText(session.Section(L"system.webServer/handlers", location).get(), L"accessPolicy",
            AccessPolicy(source != 0, read != 0, write != 0, execute));
    SetBool(session.Section(L"system.webServer/directoryBrowse", location).get(), L"enabled", browse != 0);
    // The setting is the reverse of the argument: logging visits means dontLog is false.
    SetBool(session.Section(L"system.webServer/httpLogging", location).get(), L"dontLog", logVisits == 0);
    const TElement documentSection = session.Section(L"system.webServer/defaultDocument", location);
    SetBool(documentSection.get(), L"enabled", defaultDocument != 0);
    // With an empty list the documents already configured stay as they are; otherwise new names
    // are added to them.
    if (!Text(documents).empty()) {
      const TCollection files = CollectionOf(Child(documentSection.get(), L"files").get());
      AddItems(files.get(), L"add", Text(documents), [&files](IAppHostElement* e, const std::wstring& item) {
        // Skips a document the collection already has, including one added earlier from the same
        // list.
        if (Find(files.get(), L"value", item)) return false;
        SetText(e, L"value", item);
        return true;
      });
    }
    const std::wstring authentication = L"system.webServer/security/authentication/";
    SetBool(session.Section(authentication + L"anonymousAuthentication", location).get(), L"enabled", anonymous != 0);
    SetBool(session.Section(authentication + L"windowsAuthentication", location).get(), L"enabled", integrated != 0);
    SetBool(session.Section(authentication + L"basicAuthentication", location).get(), L"enabled", basic != 0);
    if (!Text(mimeMap).empty()) {
      const TCollection maps = CollectionOf(session.Section(L"system.webServer/staticContent", location).get());
      AddItems(maps.get(), L"mimeMap", Text(mimeMap), [&maps](IAppHostElement* e, const std::wstring& item) {
        // ".log=text/plain" splits into extension and type at the first equals sign. An item
        // without one is skipped, and an extension already mapped keeps its type.
        const size_t equals = item.find(L'=');
        if (equals == std::wstring::npos) return false;
        const std::wstring extension = item.substr(0, equals);
        if (Find(maps.get(), L"fileExtension", extension)) return false;
        SetText(e, L"fileExtension", extension);
        SetText(e, L"mimeType", item.substr(equals + 1));
        return true;
      });
    }
    session.Commit();
    return TRUE;
  });
}

BOOL WINAPI DeleteIISSiteFolderW(int id, const wchar_t* name) {
  return Guarded(FALSE, [&] {
    const TAdminSession session;
    const TElement site = session.Site(id);
    if (!site) return FALSE;
    const std::wstring path = L"/" + Text(name);
    const TCollection applications = CollectionOf(site.get());
    DWORD index = 0;
    // An application at the path is preferred to a virtual folder. The test for "/" keeps an empty
    // name from removing the root application.
    if (path != L"/" && Find(applications.get(), L"path", path, &index)) {
      DeleteAt(applications.get(), index);
    } else {
      // Virtual folders are sought in the root application, where CreateIISSiteFolderW puts them.
      const TElement root = Find(applications.get(), L"path", L"/");
      if (!root) return FALSE;
      const TCollection folders = CollectionOf(root.get());
      if (!Find(folders.get(), L"path", path, &index)) return FALSE;
      DeleteAt(folders.get(), index);
    }
    session.Commit();
    return TRUE;
  });
}

BOOL WINAPI GetIISPropertyW(int id, const wchar_t* folder, const wchar_t* name, wchar_t* buffer, int capacity) {
  return GetPropertyOf(&PropertyElement, id, folder, name, buffer, capacity);
}

BOOL WINAPI SetIISPropertyW(int id, const wchar_t* folder, const wchar_t* name, const wchar_t* value) {
  return SetPropertyOf(&PropertyElement, id, folder, name, value);
}

void WINAPI GetIISAnonUserW(wchar_t* buffer, int capacity) {
  Answer(buffer, capacity, L"");
  Guarded(0, [&] {
    const TAdminSession session;
    // Without a path the section is read at the application host level, so this is the server-wide
    // user, not that of one site.
    const TElement section = session.Section(L"system.webServer/security/authentication/anonymousAuthentication");
    Answer(buffer, capacity, TextOf(section.get(), L"userName"));
    return 0;
  });
}

}  // extern "C"
