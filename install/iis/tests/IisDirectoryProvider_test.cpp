// The path of IIS before 7 over an in-process tree of fake directory-provider objects, reached
// through the layer's one factory (IisHooks().CreateObject): every call a fake gets is noted
// in one journal, so a test sees what was asked, in what order and of which object.
#include "install/iis/IisDirectoryProvider.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/SetupLog.h"
#include "engine/core/tests/EngineStateFixture.h"
#include "install/iis/IisAdministration.h"
#include "platform/classes/StringList.h"
#include "platform/classes/SysUtils.h"
#include "platform/files/tests/TempFolderFixture.h"
#include "platform/win/ComValues.h"
#include "platform/win/WinHandles.h"

namespace zov {
namespace {

// The names seen so far, shared by all fakes, so that an id handed out by one object means the
// same name to another. Entries are only appended, because a name's position is its id.
std::vector<std::wstring>& AdsNames() {
  static std::vector<std::wstring> names;
  return names;
}

// Turns an argument into the text the journal shows. VARIANT_ALPHABOOL gives "True" and "False"
// instead of "-1" and "0", and a value without a text form, such as an array, becomes "?". The
// conversion goes into a copy because the argument belongs to the caller.
std::wstring AdsText(const VARIANT& v) {
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&v), VARIANT_ALPHABOOL, VT_BSTR))) return L"?";
  std::wstring text(copy.bstrVal, SysStringLen(copy.bstrVal));
  VariantClear(&copy);
  return text;
}

class TAdsObject;
using TAdsJournal = std::vector<std::wstring>;

// Enumerates a snapshot of an object's children and holds references of its own, so children
// created or deleted during a loop do not disturb it. It starts with one reference, which passes
// to whoever receives it.
class TAdsEnum : public IEnumVARIANT {
 public:
  explicit TAdsEnum(std::vector<ComPtr<IDispatch>> items) : items_(std::move(items)) {}
  virtual ~TAdsEnum() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IEnumVARIANT)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  // Hands out up to count items, each with a reference the caller must release. With two children
  // asked for one at a time, the answers are S_OK, S_OK, then S_FALSE with nothing fetched, which
  // ends a loop.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    ULONG n = 0;
    for (; n < count && at_ < items_.size(); ++n, ++at_) {
      VariantInit(&out[n]);
      out[n].vt = VT_DISPATCH;
      out[n].pdispVal = items_[at_].get();
      out[n].pdispVal->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

 private:
  std::vector<ComPtr<IDispatch>> items_;
  size_t at_ = 0;
  ULONG refs_ = 1;
};

// A directory-provider object: properties by name, children by class and name, and the
// methods the layer calls, each noted as "<path>.<call>".
class TAdsObject : public IDispatch {
 public:
  TAdsObject(std::shared_ptr<TAdsJournal> journal, std::wstring path, std::wstring objectClass)
      : journal_(std::move(journal)), path_(std::move(path)) {
    // The class can be read like any other property, so a caller can tell a web server from its
    // siblings.
    properties_[L"Class"] = objectClass;
  }
  virtual ~TAdsObject() = default;

  // Puts a child under this object and returns a borrowed pointer, good for as long as the child
  // is kept. The path grows by the name: "IIS:" and "webhost/w3svc" give "IIS:/webhost/w3svc".
  // Create ends up here as well, so a web server made by the code under test also has an
  // AnonymousUserName to read.
  TAdsObject* Add(const std::wstring& objectClass, const std::wstring& name) {
    auto* child = new TAdsObject(journal_, path_ + L"/" + name, objectClass);
    child->properties_[L"Name"] = name;
    if (objectClass == L"IIsWebServer") child->properties_[L"AnonymousUserName"] = L"IUSR_WEBHOST";
    children_.push_back({objectClass, name, ComPtr<IDispatch>(child)});
    return child;
  }
  // Every value is kept as text, whatever type it was put with. Tests fill this map directly,
  // which leaves no line in the journal.
  std::map<std::wstring, std::wstring> properties_;
  // Methods that fail, by name.
  std::vector<std::wstring> failing_;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Accepts any name and numbers it from 1, since 0 and the negative ids have fixed meanings in
  // automation. An unknown property therefore fails only in Invoke, while an unknown method
  // succeeds there and is noted.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) {
      auto& all = AdsNames();
      size_t at = 0;
      while (at < all.size() && all[at] != names[i]) ++at;
      if (at == all.size()) all.push_back(names[i]);
      ids[i] = static_cast<DISPID>(at + 1);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // Must come before the name lookup: this id is negative and has no entry in the table.
    if (id == DISPID_NEWENUM) {
      std::vector<ComPtr<IDispatch>> items;
      for (const TChild& c : children_) items.push_back(c.object);
      result->vt = VT_UNKNOWN;
      result->punkVal = new TAdsEnum(std::move(items));
      return S_OK;
    }
    const std::wstring name = AdsNames().at(static_cast<size_t>(id - 1));
    std::vector<std::wstring> args;
    // Automation passes arguments last to first; counting down restores the order in which they
    // were written. The value of a property put arrives as the only argument.
    for (UINT i = params->cArgs; i > 0; --i) args.push_back(AdsText(params->rgvarg[i - 1]));
    // Handled before the list of failing names, so a plain property assignment cannot be made to
    // fail.
    if (flags & DISPATCH_PROPERTYPUT) {
      properties_[name] = args.at(0);
      Note(name + L"=" + args.at(0));
      return S_OK;
    }
    // A failing call returns before anything is noted or changed, so it leaves no trace in the
    // journal.
    for (const std::wstring& f : failing_)
      if (f == name) return DISP_E_EXCEPTION;
    // Answers a pure property read only. A call flagged as both method and property read goes on
    // to the method names below.
    if (flags == DISPATCH_PROPERTYGET) return Property(name, result);
    if (name == L"GetObject" || name == L"Create" || name == L"Delete") {
      // Names are compared whole and a slash has no special meaning: "webhost/w3svc" is one child
      // of the namespace, not two levels.
      auto child = children_.begin();
      while (child != children_.end() && !(SameText(child->objectClass, args.at(0)) && child->name == args.at(1)))
        ++child;
      if (name == L"Delete") {
        if (child == children_.end()) return DISP_E_EXCEPTION;
        Note(L"Delete " + args.at(1));
        children_.erase(child);
        return S_OK;
      }
      TAdsObject* object = nullptr;
      // Create does not look at what was found. A second child of the same class and name would be
      // appended, and GetObject would go on finding the first.
      if (name == L"Create") {
        Note(L"Create " + args.at(1));
        object = Add(args.at(0), args.at(1));
      } else if (child != children_.end()) {
        object = static_cast<TAdsObject*>(child->object.get());
      } else {
        return DISP_E_EXCEPTION;
      }
      result->vt = VT_DISPATCH;
      result->pdispVal = object;
      // The caller gets a reference of its own, apart from the one the parent keeps.
      object->AddRef();
      return S_OK;
    }
    if (name == L"Get") return Property(args.at(0), result);
    if (name == L"Put") {
      // The first element of the reversed list is the last argument, the value. An array would
      // read as "?", so it is stored under a recognisable text instead.
      properties_[args.at(0)] = params->rgvarg[0].vt & VT_ARRAY ? L"(list)" : args.at(1);
      Note(L"Put " + args.at(0) + L"=" + properties_[args.at(0)]);
      return S_OK;
    }
    // Any other method succeeds and is noted with its arguments after blanks, as in "AppCreate2
    // 2". The result stays untouched.
    std::wstring call = name;
    for (const std::wstring& a : args) call += L" " + a;
    Note(call);
    // Start and Stop move Status so that a later state query sees their effect; Pause leaves it as
    // it is.
    if (name == L"Start") properties_[L"Status"] = L"2";
    if (name == L"Stop") properties_[L"Status"] = L"4";
    return S_OK;
  }

 private:
  struct TChild {
    std::wstring objectClass, name;
    ComPtr<IDispatch> object;
  };
  // Gives every value as a string, even a number such as Status "4", so the reader has to convert
  // it. A property that was never set fails like a call on a missing object.
  HRESULT Property(const std::wstring& name, VARIANT* result) {
    const auto found = properties_.find(name);
    if (found == properties_.end()) return DISP_E_EXCEPTION;
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(found->second.c_str());
    return S_OK;
  }
  // All objects write into the same journal, which keeps the order of calls across different
  // objects.
  void Note(const std::wstring& what) { journal_->push_back(path_ + L"." + what); }

  std::shared_ptr<TAdsJournal> journal_;
  std::wstring path_;
  std::vector<TChild> children_;
  ULONG refs_ = 1;
};

// Holds a small tree: the namespace, the web service, and below it the stopped site 1 with its
// Root, a filters object and an empty set of application pools.
class IisDirectoryProviderTest : public testfixtures::EngineStateFixture {
 protected:
  void SetUp() override {
    EngineStateFixture::SetUp();
    journal_ = std::make_shared<TAdsJournal>();
    // The slot is emptied first because put() then takes the new object with the one reference it
    // was born with.
    space_.reset();
    *space_.put() = new TAdsObject(journal_, L"IIS:", L"Namespace");
    service_ = Space()->Add(L"IIsWebService", L"webhost/w3svc");
    TAdsObject* site = service_->Add(L"IIsWebServer", L"1");
    site->properties_[L"ServerComment"] = L"Default Web Site";
    site->properties_[L"Status"] = L"4";
    site->Add(L"IIsWebVirtualDir", L"Root")->properties_[L"Path"] = L"C:\\inetpub\\wwwroot";
    // It carries a ServerComment on purpose: code that took any child with a comment for a site
    // would list it.
    service_->Add(L"IIsFilters", L"Filters")->properties_[L"ServerComment"] = L"not a site";
    service_->Add(L"IIsApplicationPools", L"AppPools");
    IisHost = L"webhost";
    // The same namespace object is returned each time, so what one operation changes is there for
    // the next. Any other class yields a fresh object that notes its calls under "MimeMap".
    IisHooks().CreateObject = [this](const std::wstring& progId) {
      if (progId == L"IISNamespace") return space_;
      ComPtr<IDispatch> map;
      *map.put() = new TAdsObject(journal_, L"MimeMap", L"MimeMap");
      return map;
    };
  }
  void TearDown() override {
    // The hook captures this fixture, so it is dropped before the objects it hands out.
    IisHooks() = TIisHooks{};
    IisHost = L"localhost";
    space_.reset();
    EngineStateFixture::TearDown();
  }
  TAdsObject* Space() { return static_cast<TAdsObject*>(space_.get()); }
  // Compares whole lines, path included, so a call on the wrong object does not count.
  bool Noted(const std::wstring& line) const {
    for (const std::wstring& l : *journal_)
      if (l == line) return true;
    return false;
  }
  std::string Journal() const {
    std::string text;
    for (const std::wstring& l : *journal_) text += WideToUtf8(l) + "\n";
    return text;
  }

  std::shared_ptr<TAdsJournal> journal_;
  ComPtr<IDispatch> space_;
  TAdsObject* service_ = nullptr;
};

TEST_F(IisDirectoryProviderTest, CreateSiteTakesTheLowestFreeNumberAndSetsTheServer) {
  TIisSiteSettings s;
  s.Description = L"Shop";
  s.IpAddress = L"10.0.0.1";
  s.Port = L"8080";
  s.HostHeader = L"shop.example";
  s.KeepAlive = true;
  s.Logging = false;
  s.EnableAsp = true;
  // The flag wins over the number: MaxConnections is 10 below, yet -1 is what must be written.
  s.UnlimitedConnections = true;
  s.MaxConnections = 10;
  ASSERT_TRUE(AdsiCreateSite(s)) << Journal();
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc.Create 2")) << Journal();
  const std::wstring server = L"IIS:/webhost/w3svc/2.";
  for (const wchar_t* line : {L"ServerComment=Shop", L"ServerBindings=10.0.0.1:8080:shop.example",
                              L"AllowKeepAlive=True", L"LogType=0", L"MaxConnections=-1", L"SetInfo"})
    EXPECT_TRUE(Noted(server + line)) << WideToUtf8(line) << "\n" << Journal();
  EXPECT_FALSE(Noted(server + L"SecureBindings=10.0.0.1::shop.example")) << "no secure port, no secure binding";
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc.EnableWebServiceExtension ASP"));
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc.SetInfo"));
  // The query starts from the namespace again and finds the site by its comment, which shows that
  // the new server really joined the tree.
  EXPECT_EQ(AdsiGetSiteIndex(L"Shop"), 2);
  // The filters are no web server: the list has the two sites only.
  EXPECT_EQ(WideToUtf8(AdsiGetSiteList()), "Default Web Site$NEWLINE$Shop");
}

struct TApplicationModeCase {
  int mode;
  const wchar_t* created;  // the AppCreate2 call, or nullptr
};

TEST_F(IisDirectoryProviderTest, CreateVirtualFolderSetsTheFolderItsApplicationAndItsMimeMaps) {
  // The modes and the AppCreate2 values do not run in step: 1 gives 0, 2 gives 2 and 3 gives 1,
  // while mode 0 creates no application.
  const TApplicationModeCase cases[] = {{0, nullptr}, {1, L"AppCreate2 0"}, {2, L"AppCreate2 2"}, {3, L"AppCreate2 1"}};
  for (const TApplicationModeCase& c : cases) {
    // Only the journal is emptied, not the tree. The lines checked belong to this round, while the
    // pool made in the first one stays.
    journal_->clear();
    TIisFolderSettings f;
    f.Name = L"app";
    f.Site = 1;
    f.PhysicalPath = L"C:\\web\\app";
    f.Read = true;
    // The sense is reversed on the way: visits that are not logged become DontLog=True.
    f.LogVisits = false;
    f.ApplicationMode = c.mode;
    f.ApplicationPool = L"ShopPool";
    // Level 1 allows scripts but not executables, hence AccessScript=True beside
    // AccessExecute=False.
    f.ExecutePermissions = 1;
    f.DocumentFooter = L"C:\\web\\footer.htm";
    f.MimeMap = L".log=text/plain,.webp=image/webp";
    ASSERT_TRUE(AdsiCreateVirtualFolder(f)) << Journal();
    const std::wstring folder = L"IIS:/webhost/w3svc/1/Root/app.";
    for (const wchar_t* line : {L"Path=C:\\web\\app", L"AccessRead=True", L"DontLog=True", L"AppPoolId=ShopPool",
                                L"AccessScript=True", L"AccessExecute=False", L"EnableDocFooter=True",
                                L"DefaultDocFooter=C:\\web\\footer.htm", L"Put MimeMap=(list)", L"SetInfo"})
      EXPECT_TRUE(Noted(folder + line)) << c.mode << " " << WideToUtf8(line) << "\n" << Journal();
    if (c.created) {
      EXPECT_TRUE(Noted(folder + c.created)) << c.mode << "\n" << Journal();
      EXPECT_TRUE(Noted(folder + L"AppFriendlyName=ShopPool")) << c.mode;
    } else {
      EXPECT_FALSE(Noted(folder + L"AppFriendlyName=ShopPool")) << c.mode;
    }
    EXPECT_TRUE(Noted(L"MimeMap.MimeType=image/webp")) << Journal();
    // The pool is made by the first folder and found by the others.
    EXPECT_EQ(Noted(L"IIS:/webhost/w3svc/AppPools.Create ShopPool"), c.mode == 0) << c.mode;
  }
}

TEST_F(IisDirectoryProviderTest, AnEmptyFolderNameAddressesTheSitesRoot) {
  std::wstring value;
  // An empty name reads the Root object that SetUp gave the path.
  EXPECT_TRUE(AdsiGetProperty(1, false, L"", L"Path", value));
  EXPECT_EQ(WideToUtf8(value), "C:\\inetpub\\wwwroot");
  EXPECT_EQ(WideToUtf8(IisRootPath(L"")), "Root");
  EXPECT_EQ(WideToUtf8(IisRootPath(L"a/b")), "Root/a/b");
}

TEST_F(IisDirectoryProviderTest, APropertyOfAFolderThatIsNotThereIsAnError) {
  std::wstring value;
  EXPECT_FALSE(AdsiGetProperty(1, false, L"missing", L"Path", value));
  EXPECT_EQ(WideToUtf8(value), "!ERROR!");
  EXPECT_TRUE(AdsiGetProperty(1, true, L"", L"ServerComment", value));
  EXPECT_EQ(WideToUtf8(value), "Default Web Site");
  // A write takes two calls, Put and then SetInfo; in the directory interface Put changes only the
  // local cache until SetInfo commits it.
  EXPECT_TRUE(AdsiSetProperty(1, true, L"", L"ServerComment", L"Main"));
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc/1.Put ServerComment=Main"));
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc/1.SetInfo"));
}

TEST_F(IisDirectoryProviderTest, PausingAStoppedSiteStartsItFirst) {
  // Site 1 has Status 4, stopped, so the request to pause (2) first sends Start. Comparing the
  // whole journal proves the order and that nothing else was called.
  EXPECT_TRUE(AdsiControlSite(1, 2));
  EXPECT_EQ(Journal(), "IIS:/webhost/w3svc/1.Start\nIIS:/webhost/w3svc/1.Pause\n");
  journal_->clear();
  // The Start above moved Status to 2, so this stop meets a running site and needs a single call.
  EXPECT_TRUE(AdsiControlSite(1, 1));
  EXPECT_EQ(Journal(), "IIS:/webhost/w3svc/1.Stop\n");
  EXPECT_EQ(AdsiGetSiteState(1), 4);
  // No state, no control.
  EXPECT_FALSE(AdsiControlSite(5, 0));
}

TEST_F(IisDirectoryProviderTest, TheAnonymousUserComesFromAThrowAwaySiteThatIsDeletedAgain) {
  const testfixtures::TTempFolder folder(L"iis_log");
  SetSetupLogPath(folder.Path() + L"setup.log");
  // Site 1 is taken, so the throw-away site gets number 2, and the user name is read from that
  // site.
  EXPECT_EQ(WideToUtf8(AdsiGetAnonymousUser()), "IUSR_WEBHOST") << Journal();
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc.Create 2"));
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc/2.SetInfo"));
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc.Delete 2"));
  // A deletion that fails is named in the log.
  service_->failing_.push_back(L"Delete");
  EXPECT_EQ(WideToUtf8(AdsiGetAnonymousUser()), "IUSR_WEBHOST");
  // Logging to the file ends before it is read and before its folder goes.
  SetSetupLogPath(L"");
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(folder.Path() + L"setup.log", bytes));
  // The log holds two-byte characters, so the byte count is divided by the size of wchar_t.
  const std::wstring log(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  EXPECT_NE(log.find(L"The temporary IIS site 2 made to read the anonymous user was not deleted"), std::wstring::npos)
      << WideToUtf8(log);
}

TEST_F(IisDirectoryProviderTest, DeletingAddressesTheServerAndTheRootPath) {
  EXPECT_TRUE(AdsiDeleteVirtualFolder(1, L""));
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc/1.Delete Root"));
  EXPECT_TRUE(AdsiDeleteSite(1));
  EXPECT_TRUE(Noted(L"IIS:/webhost/w3svc.Delete 1"));
  // The site is already gone, so deleting it again must fail.
  EXPECT_FALSE(AdsiDeleteSite(1));
  // With no web server left the lowest free number is 1 again; the filters and the pools do not
  // count.
  EXPECT_EQ(AdsiGetUniqueAccountId(), 1);
}

}  // namespace
}  // namespace zov
