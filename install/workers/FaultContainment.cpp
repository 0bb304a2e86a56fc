#include "install/workers/FaultContainment.h"

#include <cstdint>

#include "platform/classes/SysUtils.h"

// The guarded frame is written in assembly: MinGW's compilers have no structured exception
// blocks. zov_contained_call(body, context, fault) calls body(context) and returns 0; when an
// exception reaches its frame, the handler records it and the call returns 1 through
// zov_contained_landing.
extern "C" int ZovContainedCall(void (*body)(void*), void* context, zov::TContainedFault* fault) asm(
    "zov_contained_call");
extern "C" const unsigned char ZovContainedLanding[] asm("zov_contained_landing");
extern "C" EXCEPTION_DISPOSITION ZovContainedHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                     void* dispatcher) asm("zov_contained_handler");

namespace {

// The handler is asked again while frames unwind; those calls are not its business.
constexpr DWORD kUnwinding = 0x2 | 0x4;  // EXCEPTION_UNWINDING, EXCEPTION_EXIT_UNWIND

}  // namespace

#if defined(__x86_64__)
// The frame's unwind data names the handler (language-specific handler for exceptions).
// The fault record's address lies at the frame's stack pointer + 32, above the home space.
asm(R"(
  .text
  .globl zov_contained_call
  .def zov_contained_call; .scl 2; .type 32; .endef
  .seh_proc zov_contained_call
zov_contained_call:
  subq $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  .seh_handler zov_contained_handler, @except
  movq %r8, 32(%rsp)
  movq %rcx, %rax
  movq %rdx, %rcx
  callq *%rax
  xorl %eax, %eax
zov_contained_leave:
  addq $40, %rsp
  retq
  .globl zov_contained_landing
zov_contained_landing:
  movl $1, %eax
  jmp zov_contained_leave
  .seh_endproc
)");

extern "C" EXCEPTION_DISPOSITION ZovContainedHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                     void* dispatcher) {
  if (record->ExceptionFlags & kUnwinding) return ExceptionContinueSearch;
  auto* fault = *reinterpret_cast<zov::TContainedFault**>(static_cast<char*>(frame) + 32);
  fault->Code = record->ExceptionCode;
  fault->Address = record->ExceptionAddress;
  // Unwinds the frames above ours (their cleanups run) and resumes at the landing with 1.
  auto* dispatch = static_cast<DISPATCHER_CONTEXT*>(dispatcher);
  RtlUnwindEx(frame, const_cast<unsigned char*>(ZovContainedLanding), record, reinterpret_cast<PVOID>(1), context,
              dispatch->HistoryTable);
  return ExceptionContinueSearch;
}
#elif defined(__i386__)
// An exception registration record on the thread's chain: [previous, handler, fault record],
// 24 bytes below the frame pointer. The landing runs with the stack pointer at the record,
// takes it off the chain (the foreign records above it are abandoned with their frames) and
// returns 1.
asm(R"(
  .text
  .globl zov_contained_call
  .def zov_contained_call; .scl 2; .type 32; .endef
zov_contained_call:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl 16(%ebp)
  pushl $zov_contained_handler
  pushl %fs:0
  movl %esp, %fs:0
  pushl 12(%ebp)
  call *8(%ebp)
  addl $4, %esp
  xorl %eax, %eax
zov_contained_leave:
  movl (%esp), %ecx
  movl %ecx, %fs:0
  addl $12, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .globl zov_contained_landing
zov_contained_landing:
  movl $1, %eax
  jmp zov_contained_leave
)");

extern "C" EXCEPTION_DISPOSITION ZovContainedHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                     void*) {
  if (record->ExceptionFlags & kUnwinding) return ExceptionContinueSearch;
  auto* registration = static_cast<char*>(frame);
  auto* fault = *reinterpret_cast<zov::TContainedFault**>(registration + 8);
  fault->Code = record->ExceptionCode;
  fault->Address = record->ExceptionAddress;
  context->Esp = static_cast<DWORD>(reinterpret_cast<uintptr_t>(registration));
  context->Ebp = static_cast<DWORD>(reinterpret_cast<uintptr_t>(registration + 24));
  context->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(ZovContainedLanding));
  return ExceptionContinueExecution;
}
#else
#error "the contained call is written for x86 processors"
#endif

namespace zov {

bool RunContained(void (*body)(void* context), void* context, TContainedFault& fault) noexcept {
  fault = {};
  return ZovContainedCall(body, context, &fault) == 0;
}

std::wstring ContainedFaultText(const TContainedFault& fault) {
  wchar_t text[64];
  swprintf(text, 64, L"exception %08lX at %p", static_cast<unsigned long>(fault.Code), fault.Address);
  return text;
}

}  // namespace zov
