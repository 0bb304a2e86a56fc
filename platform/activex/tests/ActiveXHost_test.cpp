/*
 * Checks that TDispatchCaller makes the right IDispatch calls, and that TActiveXHost is left
 * without window or interface when a class cannot be made. The caller runs against TFakeDispatch,
 * which records each Invoke in order, so the recorded calls are compared after all requests are
 * done. The host test uses a real parent window and needs the control's class to be unregistered.
 */
#include "platform/activex/ActiveXHost.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/activex/tests/FakeDispatchFixture.h"

namespace zov {
namespace {

using testing::TFakeDispatch;

TEST(DispatchCallerTest, PropertiesByIdAndMethodsByName) {
  TFakeDispatch fake;
  TDispatchCaller caller(&fake);
  VARIANT movie;
  VariantInit(&movie);
  movie.vt = VT_BSTR;
  movie.bstrVal = SysAllocString(L"C:\\movie.swf");
  EXPECT_EQ(caller.PutProperty(102, movie), S_OK);
  // The fake copied the string into its record, so the check of it below holds after the BSTR is
  // freed.
  VariantClear(&movie);
  VARIANT percent;
  VariantInit(&percent);
  EXPECT_EQ(caller.CallMethod(L"PercentLoaded", &percent), S_OK);
  EXPECT_EQ(percent.vt, VT_I4);
  EXPECT_EQ(percent.lVal, 100);
  EXPECT_EQ(caller.CallMethod(L"Play"), S_OK);
  EXPECT_EQ(caller.CallMethod(L"Rewind"), DISP_E_UNKNOWNNAME);
  VARIANT got;
  VariantInit(&got);
  EXPECT_EQ(caller.GetPropertyByName(L"PercentLoaded", got), S_OK);

  // Five requests leave four records: Rewind is not among the fake's names and fails before
  // Invoke.
  ASSERT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls[0].id, 102);
  EXPECT_EQ(fake.calls[0].flags, DISPATCH_PROPERTYPUT);
  EXPECT_TRUE(fake.calls[0].namedPut);
  EXPECT_EQ(fake.calls[0].text, L"C:\\movie.swf");
  EXPECT_EQ(fake.calls[1].flags, DISPATCH_METHOD);
  EXPECT_EQ(fake.calls[2].id, 0x70);
  EXPECT_EQ(fake.calls[3].flags, DISPATCH_PROPERTYGET);
  // The caller does not own the object, so its reference count must be unchanged.
  EXPECT_EQ(fake.references, 1u);
}

TEST(DispatchCallerTest, NoObjectIsAnError) {
  TDispatchCaller caller(nullptr);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(caller.PutProperty(106, v), E_POINTER);
  EXPECT_EQ(caller.CallMethod(L"Play"), E_POINTER);
}

// Wine registers no Flash control: the host says so by a class error and leaves no window.
TEST(ActiveXHostTest, AnUnregisteredClassIsAClassError) {
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  TActiveXHost host;
  const HRESULT hr = host.Create(parent, L"ShockwaveFlash.ShockwaveFlash", RECT{0, 0, 200, 100});
  EXPECT_TRUE(IsClassCreationError(hr)) << std::hex << hr;
  EXPECT_EQ(host.Window(), nullptr);
  EXPECT_EQ(host.Dispatch(), nullptr);
  EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
  DestroyWindow(parent);
  EXPECT_TRUE(IsHostMissingError(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)));
  EXPECT_FALSE(IsClassCreationError(E_OUTOFMEMORY));
}

}  // namespace
}  // namespace zov
