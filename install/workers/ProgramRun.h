// The program runs of "Run Program", "Run Light Mode Setup" and "Run Program As": the two
// worker threads (TRunApp through the shell, TRunAs by direct process creation), the process
// creation plainly, with a logon as another user, or without elevation with a copy of the
// shell's token, and the waits for the started process.
//
// A program starts only by full path or from the system folders (ResolveProgramPath); its
// path is quoted by the standard rules and named to the system as the program itself, so no
// search of the system's takes a planted file instead. The working folder is handed to the
// process creation, never made the engine's own. A password is a secret: never logged, wiped
// once the logon has used it. A run without elevation that cannot drop the elevation says so
// in the setup log and runs nothing.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/threads/Thread.h"

namespace zov {

// The user name of "Run Program As" that asks for a run without elevation.
inline constexpr wchar_t DeElevatedUserName[] = L"$ZOVA_UAC$";

// Result codes of the runs besides the program's exit code.
inline constexpr int32_t RunNoLogonFunction = -1;     // the system has no process creation with logon
inline constexpr int32_t RunNoShellProcess = -7;      // no shell process whose token can be used
inline constexpr int32_t RunNoShellToken = -8;        // the shell's token cannot be opened
inline constexpr int32_t RunNoTokenCopy = -9;         // the token cannot be duplicated
inline constexpr int32_t RunCreationFailed = -11;     // the process creation failed
inline constexpr int32_t RunNoTokenFunction = 0;      // the system has no process creation with a token

// Show mode 0 to 4 to the window show state (SW_SHOW for any other value).
WORD ShowModeToShowState(int32_t showMode);
// The environment block of the lines of Environment (separated by CR LF), each followed by a
// zero and one more zero at the end; empty for an empty Environment (no block handed over).
std::vector<wchar_t> BuildEnvironmentBlock(const std::wstring& environment);

// The integrity level of a process: the last sub-authority of its token's integrity label.
bool GetProcessIntegrityLevel(DWORD processId, DWORD& level);

// ---- The decision of a run without elevation ------------------------------------------------

// What the decision looks at; a source gathers them from the system, tests put them in.
struct TTokenFacts {
  DWORD MajorVersion = 0;
  bool EngineLevelKnown = false;
  DWORD EngineLevel = 0;          // integrity level of the engine's process
  bool ElevatedWithLinkedToken = false;  // a split token's full half (for the log)
  // The system's own verdict on the engine's token, when it gives one: a token it does not
  // count as elevated has nothing to drop, whatever its level.
  bool ElevationKnown = false;
  bool TokenElevated = false;
  bool ShellFound = false;        // the shell's window ("Progman") and its process
  bool ShellLevelKnown = false;
  DWORD ShellLevel = 0;
  bool DebugPrivilege = false;    // "SeDebugPrivilege" could be enabled on the engine's token
};
enum class TDeElevation {
  RunPlain,   // nothing to drop: before Vista, or the engine is not elevated
  UseShellToken,
  Refuse,     // elevated, but no token without elevation to be had: nothing runs
};
TDeElevation DecideDeElevation(const TTokenFacts& facts, std::wstring& reason);
// The facts of this process and this desktop's shell; the shell's process id too.
using TTokenFactsSource = std::function<TTokenFacts(DWORD& shellProcessId)>;
TTokenFacts SystemTokenFacts(DWORD& shellProcessId);
// nullptr puts the system's source back.
void SetTokenFactsSource(TTokenFactsSource source);

// ---- Process creation -----------------------------------------------------------------------

// Where a TRunAs run starts: the resolved program, its command line and the working folder.
struct TProgramStart {
  std::wstring Program;      // full path
  std::wstring CommandLine;  // the quoted program, a blank and the parameters
  std::wstring WorkFolder;   // empty: the engine's current folder
  std::vector<wchar_t> Environment;  // empty: the engine's environment
  WORD ShowState = SW_SHOW;
  bool Wait = false;
};

// Logon path when User is not empty, else the plain path. Password is wiped here.
int32_t RunAsUser(const std::wstring& domain, const std::wstring& user, std::wstring& password,
                  const TProgramStart& start);
int32_t RunWithLogon(const std::wstring& domain, const std::wstring& user, std::wstring& password,
                     const TProgramStart& start);
int32_t RunDeElevated(const TProgramStart& start);

// ---- The workers ----------------------------------------------------------------------------

// Arguments of the next TRunApp (the thread copies them when it is created) and its results.
extern std::wstring RunAppProgram;
extern std::wstring RunAppParameters;
extern bool RunAppHidden;
extern bool RunAppWait;
extern std::atomic<int32_t> RunAppResult;
extern std::atomic<bool> RunAppDone;

class TRunApp : public TThread {
 public:
  TRunApp();
  ~TRunApp() override;

 protected:
  void Execute() override;

 private:
  std::wstring program_, parameters_;
  bool hidden_, wait_;
};

// Arguments of the next TRunAs and its results. The password is wiped when the thread has
// taken it.
extern std::wstring RunAsProgram;
extern std::wstring RunAsWorkFolder;
extern std::wstring RunAsParameters;
extern std::wstring RunAsUserName;
extern std::wstring RunAsDomain;
extern std::wstring RunAsPassword;
extern std::wstring RunAsEnvironment;
extern int32_t RunAsShowMode;
extern bool RunAsWait;
extern std::atomic<int32_t> RunAsResult;
extern std::atomic<bool> RunAsDone;

class TRunAs : public TThread {
 public:
  TRunAs();
  ~TRunAs() override;

 protected:
  void Execute() override;

 private:
  std::wstring program_, workFolder_, parameters_, user_, domain_, password_, environment_;
  int32_t showMode_;
  bool wait_;
};

}  // namespace zov
