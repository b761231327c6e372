// The processor's interrupt flag, as the kernel-mode lock paths use it. Only
// code that runs below privilege level 3 may call these: in a user process
// cli and sti fault. The locks reach them only when IsKernelMode() is true,
// which it never is on a Linux host.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct X86InterruptControl {
  // The flags register before interrupts were disabled.
  static uint64_t SaveFlagsAndDisable() {
#if defined(__x86_64__)
    uint64_t flags;
    asm volatile("pushfq\n\tpopq %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
#else
    return 0;
#endif
  }

  // Puts the flags register back: interrupts are on again exactly when they
  // were on when the flags were saved.
  static void RestoreFlags(uint64_t flags) {
#if defined(__x86_64__)
    asm volatile("pushq %0\n\tpopfq" : : "r"(flags) : "memory", "cc");
#else
    (void)flags;
#endif
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
};

}  // namespace QbIoKyr
