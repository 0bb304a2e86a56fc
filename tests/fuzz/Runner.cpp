// The runner of every fuzz target program. Two processes: the supervisor that the command
// line starts, and a worker it starts (and starts again after each finding) that reads the
// inputs one by one. They share one block of memory that holds the input being read, so
// that the supervisor can save it whatever way the worker ends.
//
//   <target>.exe --replay PATH...            every file (or every file of a folder) once
//   <target>.exe --campaign CORPUS FINDINGS SECONDS [SEED]
//                                            the corpus, then its mutations until the time is up
//
// Findings: a crash (an exception code the worker cannot go on from, seen by a vectored
// handler that saves the input before the process dies, or any other death), a hang (an
// input that takes more than 5 s) and a memory blow-up (more than 1 GB of the worker's own
// memory, or an allocation that fails). A campaign saves the first few inputs of each kind of
// finding into FINDINGS, and inputs that give a result the corpus did not give into CORPUS.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/Mutator.h"

namespace zov::fuzz {
namespace {

TFuzzTargetEntry*& FirstTarget() {
  static TFuzzTargetEntry* first = nullptr;
  return first;
}

const TFuzzTargetEntry* g_selected = nullptr;

// A campaign counts an input that runs 5 s as a hang. The replay of the committed corpus runs
// beside the whole test suite on a loaded machine, where a slow input is not yet a hang: it
// allows a minute. ZOV_FUZZ_HANG_MS sets the limit of both, for the runner's own test.
constexpr ULONGLONG kCampaignHangMilliseconds = 5000;
constexpr ULONGLONG kReplayHangMilliseconds = 60000;

ULONGLONG HangMilliseconds(const std::wstring& mode) {
  wchar_t limit[32] = {};
  if (GetEnvironmentVariableW(L"ZOV_FUZZ_HANG_MS", limit, 32) && _wtoi(limit) > 0)
    return static_cast<ULONGLONG>(_wtoi(limit));
  return mode == L"replay" ? kReplayHangMilliseconds : kCampaignHangMilliseconds;
}
constexpr ULONGLONG kMemoryLimit = 1ull << 30;
// ZOV_FUZZ_MEMORY_MB sets a smaller limit, for the runner's own test.
ULONGLONG g_memoryLimit = kMemoryLimit;
constexpr size_t kMaxSavedInput = 4u << 20;
constexpr size_t kMaxSignatures = 8192;
constexpr LONG kMaxNewInputs = 16;
// Inputs of one finding class kept per folder; the campaign goes on past them.
constexpr int kMaxPerClass = 3;

// Exit codes of the worker.
constexpr UINT kExitDone = 0;
constexpr UINT kExitCrash = 0xF0;
constexpr UINT kExitMemory = 0xF1;
constexpr UINT kExitHang = 0xF2;
constexpr UINT kExitUsage = 0xF3;

enum FindingKind : LONG { NoFinding = 0, CrashFinding = 1, HangFinding = 2, MemoryFinding = 3 };

struct TSharedState {
  volatile LONG Running;
  volatile LONG Kind;
  volatile LONG64 Index;
  volatile ULONGLONG StartTick;
  volatile LONG64 Executions;
  volatile LONG NewInputs;
  DWORD ExceptionCode;
  wchar_t Where[160];
  char Message[256];
  volatile LONG SignatureCount;
  uint64_t Signatures[kMaxSignatures];
  uint32_t InputSize;
  uint8_t Input[kMaxSavedInput];
};

TSharedState* g_shared = nullptr;
wchar_t g_findings[MAX_PATH * 2] = {};  // worker: folder the vectored handler saves into

std::wstring ToWide(const char* text) {
  std::wstring out;
  while (*text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text++));
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// A host path ("/work/...") as the Wine program sees it; Windows paths stay as they are.
std::wstring WindowsPath(std::wstring path) {
  if (!path.empty() && path[0] == L'/') {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    path = L"Z:" + path;
  }
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The files of a folder (not its subfolders), sorted, so that supervisor and worker number
// them alike.
std::vector<std::wstring> FilesOf(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + L"\\" + data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::wstring> ExpandPaths(const std::vector<std::wstring>& paths) {
  std::vector<std::wstring> files;
  for (const std::wstring& path : paths) {
    if (IsFolder(path)) {
      for (std::wstring& f : FilesOf(path)) files.push_back(std::move(f));
    } else {
      files.push_back(path);
    }
  }
  return files;
}

bool ReadWholeFile(const std::wstring& path, TBytes& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (64ll << 20);
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                           read == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

// Writes without the C++ library: also called from the vectored handler of a dying process.
bool WriteNewFile(const wchar_t* path, const uint8_t* bytes, DWORD size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = size == 0 || (WriteFile(file, bytes, size, &written, nullptr) && written == size);
  CloseHandle(file);
  return ok;
}

int CountFilesStarting(const std::wstring& folder, const std::wstring& prefix) {
  int count = 0;
  for (const std::wstring& f : FilesOf(folder)) {
    const std::wstring name = f.substr(f.find_last_of(L'\\') + 1);
    if (name.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

std::wstring HexOf(uint64_t value, int digits) {
  wchar_t text[24];
  swprintf(text, 24, L"%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// ---- the worker ----

// Exception codes after which the process cannot go on; C++ exceptions and debugger
// notifications pass.
bool IsFatal(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
    case 0xC0000374:  // heap corruption
    case 0xC0000409:  // stack buffer overrun (fast fail)
      return true;
    default:
      return false;
  }
}

// Where the fault happened, as module name + offset; the class of a crash finding.
void DescribeAddress(const void* address, wchar_t* out, size_t outChars) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH] = L"?";
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module) &&
      module) {
    GetModuleFileNameW(module, path, MAX_PATH);
  }
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
  swprintf(out, outChars, L"%ls+%llx", name, static_cast<unsigned long long>(module ? offset : reinterpret_cast<uintptr_t>(address)));
}

LONG CALLBACK SaveFailingInput(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!IsFatal(code) || !g_shared || !g_shared->Running) return EXCEPTION_CONTINUE_SEARCH;
  // What the supervisor needs first: a stack overflow leaves little room for the rest, so
  // there the process ends at once and the supervisor saves the input.
  g_shared->ExceptionCode = code;
  g_shared->Kind = CrashFinding;
  if (code == EXCEPTION_STACK_OVERFLOW) {
    wcscpy(g_shared->Where, L"stack overflow");
    TerminateProcess(GetCurrentProcess(), kExitCrash);
  }
  DescribeAddress(info->ExceptionRecord->ExceptionAddress, g_shared->Where, 160);
  if (g_findings[0]) {
    // One input per place: a crash seen again is not saved again.
    wchar_t path[MAX_PATH * 2 + 200];
    wchar_t where[160];
    wcscpy(where, g_shared->Where);
    for (wchar_t* p = where; *p; ++p) {
      if (*p == L'+') *p = L'_';
    }
    swprintf(path, sizeof(path) / sizeof(path[0]), L"%ls\\crash-%08lx-%ls.bin", g_findings,
             static_cast<unsigned long>(code), where);
    WriteNewFile(path, g_shared->Input, g_shared->InputSize);
  }
  TerminateProcess(GetCurrentProcess(), kExitCrash);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI WatchMemory(void*) {
  for (;;) {
    Sleep(20);
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters)))
      continue;
    // Wine leaves PrivateUsage 0 and gives the process's anonymous pages in use as PagefileUsage.
    const SIZE_T used = std::max(counters.PrivateUsage, counters.PagefileUsage);
    if (used > g_memoryLimit && g_shared->Running) {
      snprintf(g_shared->Message, sizeof(g_shared->Message), "%llu MB in use",
               static_cast<unsigned long long>(used >> 20));
      g_shared->Kind = MemoryFinding;
      TerminateProcess(GetCurrentProcess(), kExitMemory);
    }
  }
}

bool SeenSignature(uint64_t signature) {
  const LONG count = g_shared->SignatureCount;
  for (LONG i = 0; i < count; ++i) {
    if (g_shared->Signatures[i] == signature) return true;
  }
  return false;
}

bool AddSignature(uint64_t signature) {
  if (SeenSignature(signature)) return false;
  if (g_shared->SignatureCount < static_cast<LONG>(kMaxSignatures)) g_shared->Signatures[InterlockedIncrement(&g_shared->SignatureCount) - 1] = signature;
  return true;
}

// Reads one input under watch; false after a memory finding (the worker then ends).
bool RunInput(const TFuzzTarget& target, int64_t index, const TBytes& input, uint64_t& signature) {
  g_shared->Index = index;
  g_shared->InputSize = static_cast<uint32_t>(std::min(input.size(), kMaxSavedInput));
  std::memcpy(g_shared->Input, input.data(), g_shared->InputSize);
  g_shared->StartTick = GetTickCount64();
  g_shared->Running = 1;
  try {
    signature = target.Run(std::span<const uint8_t>(input.data(), input.size()));
  } catch (const std::bad_alloc&) {
    snprintf(g_shared->Message, sizeof(g_shared->Message), "std::bad_alloc");
    g_shared->Kind = MemoryFinding;
    return false;
  } catch (const std::length_error& e) {
    snprintf(g_shared->Message, sizeof(g_shared->Message), "std::length_error: %s", e.what());
    g_shared->Kind = MemoryFinding;
    return false;
  } catch (const std::exception& e) {
    signature = MixOutcome(0xE0E0, HashBytes(e.what()));
  }
  g_shared->Running = 0;
  InterlockedIncrement64(&g_shared->Executions);
  return true;
}

int Worker(int argc, wchar_t** argv) {
  // --worker HANDLE START FINDINGS replay PATH...  |  ... campaign CORPUS SEED ENDTICK
  if (argc < 6) return kExitUsage;
  HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(argv[2], nullptr, 10)));
  g_shared = static_cast<TSharedState*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TSharedState)));
  if (!g_shared) return kExitUsage;
  const int64_t start = _wcstoi64(argv[3], nullptr, 10);
  if (wcscmp(argv[4], L"-") != 0) wcsncpy(g_findings, argv[4], MAX_PATH * 2 - 1);
  const std::wstring mode = argv[5];
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  wchar_t limit[32] = {};
  if (GetEnvironmentVariableW(L"ZOV_FUZZ_MEMORY_MB", limit, 32) && _wtoi(limit) > 0)
    g_memoryLimit = static_cast<ULONGLONG>(_wtoi(limit)) << 20;
  // Room for the vectored handler when the stack runs out.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  AddVectoredExceptionHandler(1, SaveFailingInput);
  CloseHandle(CreateThread(nullptr, 0, WatchMemory, nullptr, 0, nullptr));

  const TFuzzTarget& target = FuzzTarget();
  if (target.Initialize) target.Initialize();
  uint64_t signature = 0;
  if (mode == L"replay") {
    std::vector<std::wstring> paths(argv + 6, argv + argc);
    const std::vector<std::wstring> files = ExpandPaths(paths);
    for (int64_t i = start; i < static_cast<int64_t>(files.size()); ++i) {
      TBytes input;
      if (!ReadWholeFile(files[static_cast<size_t>(i)], input)) {
        snprintf(g_shared->Message, sizeof(g_shared->Message), "cannot read the file");
        g_shared->Index = i;
        return kExitUsage;
      }
      if (!RunInput(target, i, input, signature)) return kExitMemory;
    }
    return kExitDone;
  }
  if (mode != L"campaign" || argc < 9) return kExitUsage;
  const std::wstring corpusFolder = argv[6];
  const uint64_t seed = _wcstoui64(argv[7], nullptr, 10);
  const ULONGLONG endTick = _wcstoui64(argv[8], nullptr, 10);
  std::vector<TBytes> corpus;
  for (const std::wstring& f : FilesOf(corpusFolder)) {
    TBytes bytes;
    if (ReadWholeFile(f, bytes)) corpus.push_back(std::move(bytes));
  }
  const TMutator mutator(corpus, target.Dictionary, target.MaxInputSize);
  const int64_t seeds = static_cast<int64_t>(corpus.size());
  for (int64_t i = start; GetTickCount64() < endTick; ++i) {
    // The corpus itself first: what it gives is what counts as seen.
    const TBytes input = i < seeds ? corpus[static_cast<size_t>(i)] : mutator.Make(seed, static_cast<uint64_t>(i));
    if (!RunInput(target, i, input, signature)) return kExitMemory;
    if (AddSignature(signature) && i >= seeds && g_shared->NewInputs < kMaxNewInputs) {
      const std::wstring path = corpusFolder + L"\\new-" + HexOf(HashBytes(std::string_view(
                                    reinterpret_cast<const char*>(input.data()), input.size())), 16) + L".bin";
      if (WriteNewFile(path.c_str(), input.data(), static_cast<DWORD>(input.size()))) InterlockedIncrement(&g_shared->NewInputs);
    }
  }
  return kExitDone;
}

// ---- the supervisor ----

struct TTally {
  int64_t Crashes = 0, Hangs = 0, Memory = 0, Saved = 0;
};

const wchar_t* KindName(LONG kind) {
  switch (kind) {
    case CrashFinding: return L"crash";
    case HangFinding: return L"hang";
    case MemoryFinding: return L"memory";
    default: return L"finding";
  }
}

// A hang, a blow-up or an unexplained death, saved by the supervisor (crashes the vectored
// handler saw are saved by the worker itself).
void SaveFinding(const std::wstring& folder, const std::wstring& className) {
  if (folder.empty() || CountFilesStarting(folder, className + L"-") >= kMaxPerClass) return;
  const std::wstring path = folder + L"\\" + className + L"-" +
      HexOf(HashBytes(std::string_view(reinterpret_cast<const char*>(g_shared->Input), g_shared->InputSize)), 16) + L".bin";
  WriteNewFile(path.c_str(), g_shared->Input, g_shared->InputSize);
}

int Supervise(const std::wstring& mode, const std::vector<std::wstring>& args, const std::wstring& findings,
              ULONGLONG endTick) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(TSharedState), nullptr);
  if (!mapping) return 2;
  g_shared = static_cast<TSharedState*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TSharedState)));
  if (!g_shared) return 2;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::vector<std::wstring> files = mode == L"replay" ? ExpandPaths(args) : std::vector<std::wstring>();
  if (mode == L"replay" && files.empty()) {
    fprintf(stderr, "no input files\n");
    return 2;
  }

  TTally tally;
  int64_t start = 0, executions = 0;
  int64_t failedFiles = 0;
  for (;;) {
    g_shared->Running = 0;
    g_shared->Kind = NoFinding;
    g_shared->Executions = 0;
    g_shared->Index = start;
    g_shared->Message[0] = 0;
    g_shared->Where[0] = 0;
    std::wstring command = L"\"" + std::wstring(self) + L"\" --target=" + g_selected->Name + L" --worker " +
                           std::to_wstring(reinterpret_cast<uintptr_t>(mapping)) + L" " + std::to_wstring(start) + L" \"" +
                           (findings.empty() ? L"-" : findings) + L"\" " + mode;
    if (mode == L"campaign") command += L" \"" + args[0] + L"\" " + args[1] + L" " + std::to_wstring(endTick);
    else
      for (const std::wstring& a : args) command += L" \"" + a + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      fprintf(stderr, "cannot start the worker (%lu)\n", GetLastError());
      return 2;
    }
    CloseHandle(process.hThread);
    bool hung = false;
    const ULONGLONG hangMilliseconds = HangMilliseconds(mode);
    while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
      if (g_shared->Running && GetTickCount64() - g_shared->StartTick > hangMilliseconds) {
        hung = true;
        // A worker can also hang while dying of a crash it has already told of.
        if (g_shared->Kind == NoFinding) g_shared->Kind = HangFinding;
        TerminateProcess(process.hProcess, kExitHang);
        WaitForSingleObject(process.hProcess, INFINITE);
        break;
      }
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    executions += g_shared->Executions;
    if (exitCode == kExitDone && !hung) break;
    if (exitCode == kExitUsage) {
      fprintf(stderr, "worker: %s (input %lld)\n", g_shared->Message, static_cast<long long>(g_shared->Index));
      return 2;
    }
    const int64_t index = g_shared->Index;
    LONG kind = g_shared->Kind;
    if (kind == NoFinding) kind = CrashFinding;  // died without a word: abort, terminate, ...
    std::wstring detail;
    std::wstring className = KindName(kind);
    if (kind == CrashFinding) {
      ++tally.Crashes;
      if (g_shared->Where[0]) {
        detail = L"exception " + HexOf(g_shared->ExceptionCode, 8) + L" at " + g_shared->Where;
        // The handler saved the input itself unless the stack had run out.
        if (g_shared->ExceptionCode == EXCEPTION_STACK_OVERFLOW) SaveFinding(findings, L"crash-c00000fd-stack");
      } else {
        detail = L"exit code " + HexOf(exitCode, 8);
        className = L"crash-exit-" + HexOf(exitCode, 8);
        SaveFinding(findings, className);
      }
    } else if (kind == HangFinding) {
      ++tally.Hangs;
      detail = L"more than 5 s";
      SaveFinding(findings, className);
    } else {
      ++tally.Memory;
      detail = ToWide(g_shared->Message);
      SaveFinding(findings, className);
    }
    ++executions;
    if (mode == L"replay") {
      ++failedFiles;
      printf("FAIL %s: %s, %s\n", Narrow(files[static_cast<size_t>(index)]).c_str(), Narrow(KindName(kind)).c_str(),
             Narrow(detail).c_str());
    } else {
      printf("finding at input %lld: %s, %s\n", static_cast<long long>(index), Narrow(KindName(kind)).c_str(),
             Narrow(detail).c_str());
    }
    fflush(stdout);
    start = index + 1;
    if (mode == L"replay" && start >= static_cast<int64_t>(files.size())) break;
    if (mode == L"campaign" && GetTickCount64() >= endTick) break;
  }
  if (mode == L"replay") {
    printf("%s: %lld passed, %lld failed\n", Narrow(FuzzTarget().Name).c_str(),
           static_cast<long long>(files.size()) - failedFiles, static_cast<long long>(failedFiles));
    return failedFiles ? 1 : 0;
  }
  printf("%s: %lld executions, %lld crashes, %lld hangs, %lld memory blow-ups, %ld new corpus inputs\n",
         Narrow(FuzzTarget().Name).c_str(), static_cast<long long>(executions), static_cast<long long>(tally.Crashes),
         static_cast<long long>(tally.Hangs), static_cast<long long>(tally.Memory), static_cast<long>(g_shared->NewInputs));
  return 0;
}

// The target a "--target=" argument names, or the only one when there is one and none is named.
const TFuzzTargetEntry* SelectTarget(const wchar_t* name) {
  const TFuzzTargetEntry* first = FirstTarget();
  if (!name) return first && !first->Next ? first : nullptr;
  for (const TFuzzTargetEntry* entry = first; entry; entry = entry->Next)
    if (wcscmp(entry->Name, name) == 0) return entry;
  return nullptr;
}

int Usage() {
  fprintf(stderr,
          "usage: [--target=NAME] --replay PATH...\n"
          "       [--target=NAME] --campaign CORPUS FINDINGS SECONDS [SEED]\n"
          "targets:");
  for (const TFuzzTargetEntry* entry = FirstTarget(); entry; entry = entry->Next)
    fprintf(stderr, " %s", Narrow(entry->Name).c_str());
  fprintf(stderr, "\n");
  return 2;
}

}  // namespace

bool RegisterFuzzTarget(TFuzzTargetEntry& entry) {
  entry.Next = FirstTarget();
  FirstTarget() = &entry;
  return true;
}

const TFuzzTarget& FuzzTarget() { return g_selected->Get(); }

uint64_t HashBytes(std::string_view bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

void ReportFinding(const char* what) {
  if (g_shared) {
    g_shared->ExceptionCode = 0;
    std::wstring where = L"check: " + ToWide(what);
    wcsncpy(g_shared->Where, where.c_str(), 159);
    g_shared->Kind = CrashFinding;
    if (g_findings[0]) {
      const std::wstring path = std::wstring(g_findings) + L"\\check-" + HexOf(HashBytes(what), 8) + L".bin";
      WriteNewFile(path.c_str(), g_shared->Input, g_shared->InputSize);
    }
  }
  fflush(stdout);
  TerminateProcess(GetCurrentProcess(), kExitCrash);
  for (;;) Sleep(INFINITE);
}

const std::wstring& ScratchFolder() {
  static const std::wstring folder = [] {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + L"zovfuzz-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64());
    CreateDirectoryW(path.c_str(), nullptr);
    return path + L"\\";
  }();
  return folder;
}

std::wstring WriteScratchFile(const wchar_t* name, std::span<const uint8_t> bytes) {
  const std::wstring path = ScratchFolder() + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write the scratch file");
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot write the scratch file");
  return path;
}

}  // namespace zov::fuzz

int wmain(int argc, wchar_t** argv) {
  using namespace zov::fuzz;
  std::vector<wchar_t*> arguments(argv, argv + argc);
  const wchar_t* name = nullptr;
  constexpr wchar_t kTargetSwitch[] = L"--target=";
  if (arguments.size() >= 2 && wcsncmp(arguments[1], kTargetSwitch, wcslen(kTargetSwitch)) == 0) {
    name = arguments[1] + wcslen(kTargetSwitch);
    arguments.erase(arguments.begin() + 1);
  }
  g_selected = SelectTarget(name);
  if (!g_selected) return Usage();
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  if (argc >= 2 && wcscmp(argv[1], L"--worker") == 0) {
    const int code = Worker(argc, argv);
    fflush(stdout);
    // No static destructors of the targets' libraries: the next input is another process.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    return code;
  }
  if (argc >= 3 && wcscmp(argv[1], L"--replay") == 0) {
    std::vector<std::wstring> paths;
    for (int i = 2; i < argc; ++i) paths.push_back(WindowsPath(argv[i]));
    return Supervise(L"replay", paths, L"", 0);
  }
  if (argc >= 5 && wcscmp(argv[1], L"--campaign") == 0) {
    const std::wstring corpus = WindowsPath(argv[2]), findings = WindowsPath(argv[3]);
    CreateDirectoryW(findings.c_str(), nullptr);
    const ULONGLONG seconds = _wcstoui64(argv[4], nullptr, 10);
    const std::wstring seed = argc >= 6 ? argv[5] : std::to_wstring(GetTickCount64());
    printf("%s: campaign of %llu s, seed %s\n", zov::fuzz::Narrow(FuzzTarget().Name).c_str(),
           static_cast<unsigned long long>(seconds), zov::fuzz::Narrow(seed).c_str());
    fflush(stdout);
    return Supervise(L"campaign", {corpus, seed}, findings, GetTickCount64() + seconds * 1000);
  }
  return Usage();
}
