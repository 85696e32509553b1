#include "foreign_call.h"

#if !defined(__i386__)
#error "the test host calls 32-bit x86 code and must itself be built for i386"
#endif

// The frame: 8(%ebp) function, 12 args, 16 count, 20 skew, 24 report. The callee's arguments go
// at least 64 bytes below the saved registers; -16(%ebp) keeps ESP as it was at the call.
asm(R"(
  .text
  .globl CallForeign
  .type CallForeign, @function
CallForeign:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  subl $4, %esp
  movl %esp, %eax
  subl $64, %eax
  andl $-16, %eax
  addl 20(%ebp), %eax
  movl %eax, -16(%ebp)
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  xorl %edx, %edx
1:
  cmpl %ecx, %edx
  jae 2f
  movl (%esi,%edx,4), %edi
  movl %edi, (%eax,%edx,4)
  incl %edx
  jmp 1b
2:
  movl 8(%ebp), %edx
  movl $0xB0B0B0B0, %ebx
  movl $0x51515151, %esi
  movl $0xD1D1D1D1, %edi
  movl %eax, %esp
  call *%edx
  movl %esp, %ecx
  subl -16(%ebp), %ecx
  movl 24(%ebp), %edx
  movl %ecx, (%edx)
  movl $0, 4(%edx)
  cmpl $0xB0B0B0B0, %ebx
  jne 3f
  cmpl $0x51515151, %esi
  jne 3f
  cmpl $0xD1D1D1D1, %edi
  jne 3f
  movl $1, 4(%edx)
3:
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size CallForeign, .-CallForeign
)");
