// Machines reached through their management service (WMI scripting): whether a machine's
// service answers ("Check Computer", on TRDPThread) and the start of a command line on it
// ("Remote Run Program"). Every connection waits at most the service's own maximum for an
// answer. Passwords are wiped once used and never logged.
#pragma once

#include <windows.h>
#include <wbemdisp.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/threads/Thread.h"

namespace zov {

// Whether "root\CIMV2" of Machine (empty: this machine) accepts a connection. COM must be
// initialised on the calling thread.
bool IsWmiReachable(const std::wstring& machine);

// Starts CommandLine on Machine (empty: this machine) through "Win32_Process.Create", with
// User and Password (empty: the caller's own credentials). Error is empty on success, else the
// text of what failed. Password is wiped (overwritten and emptied) before this returns. COM
// must be initialised on the calling thread.
void WmiCreateProcess(const std::wstring& commandLine, const std::wstring& machine, const std::wstring& user,
                      std::wstring& password, std::wstring& error);

// The locator the two functions use; tests put a fake one in. Null puts the system's back.
using TWmiLocatorFactory = HRESULT (*)(ISWbemLocator** locator);
void SetWmiLocatorFactory(TWmiLocatorFactory factory);

// "Check Computer"'s worker: set Machine, then Start; Result is valid once Finished. There is
// no done flag: the statement polls Finished.
class TRDPThread : public TThread {
 public:
  ~TRDPThread() override;
  std::wstring Machine;
  std::atomic<bool> Result{false};

 protected:
  void Execute() override;
};

// For a statement that stopped waiting (time limit, cancellation): the thread is kept until it
// has ended and freed then (at a later call), never waited for.
void ReleaseRdpThreadWhenDone(std::unique_ptr<TRDPThread> thread);

}  // namespace zov
