// SpinLock: mutual exclusion for the short list manipulations that real-time
// tasks and the configuration context both perform.
//
// In kernel mode the lock is an exchange on the lock word with interrupts
// disabled on the holder's processor; a waiter spins with the interrupt state
// it came with, so interrupts are off only while the lock is held. In user
// mode the same 16-byte record is the runtime's OsSpinLock and the runtime's
// spin-lock functions do the work.
//
// Plain operations, no virtual table: users embed the lock, call Init once
// before use and Delete when done, and bracket each access with Acquire and
// Release (or a SpinLockScope). Everything is inline, so any framework
// library may use the lock without linking this folder's library.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>

#include "framework/module/ModuleState.h"
#include "framework/sync/InterruptControl.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

// The kernel-mode algorithms over a processor's interrupt control. The lock
// uses X86InterruptControl; the algorithms take it as a parameter so that
// they can be exercised where cli is not allowed.
namespace KernelLock {

inline std::atomic_ref<uint32_t> Word(OsSpinLock& lock) { return std::atomic_ref<uint32_t>(lock.word); }

inline void Init(OsSpinLock& lock) {
  Word(lock).store(0, std::memory_order_relaxed);
  lock.reserved = 0;
  lock.savedFlags = 0;
}

template <typename Cpu>
void Acquire(OsSpinLock& lock) {
  uint64_t flags = Cpu::SaveFlagsAndDisable();
  while (Word(lock).exchange(1u, std::memory_order_acquire) != 0) {
    // Back to the caller's interrupt state while waiting: only the holder
    // runs with interrupts disabled.
    Cpu::RestoreFlags(flags);
    Cpu::Pause();
    flags = Cpu::SaveFlagsAndDisable();
  }
  lock.savedFlags = flags;
}

template <typename Cpu>
void Release(OsSpinLock& lock) {
  const uint64_t flags = lock.savedFlags;
  lock.savedFlags = 0;
  Word(lock).exchange(0u, std::memory_order_release);
  // Interrupts come back on only if they were on at acquisition, so nested
  // sections entered with interrupts off leave them off.
  Cpu::RestoreFlags(flags);
}

template <typename Cpu>
void Delete(OsSpinLock& lock) {
  if (Word(lock).load(std::memory_order_acquire) != 0) Release<Cpu>(lock);
}

}  // namespace KernelLock

class SpinLock {
 public:
  void Init() {
    if (IsKernelMode())
      KernelLock::Init(record_);
    else
      OsInitializeSpinLockEx(&record_, false);
  }

  // Deleting a lock that is still held is a programming error: whoever holds
  // it would go on using a lock that no longer exists. Release builds still
  // free it (and, in kernel mode, restore the holder's interrupt state).
  void Delete() {
    assert(!HeldForDebug() && "SpinLock::Delete of a lock that is still held");
    if (IsKernelMode())
      KernelLock::Delete<X86InterruptControl>(record_);
    else
      OsDeleteSpinLockEx(&record_, false);
    NoteReleased();
  }

  void Acquire() {
    if (IsKernelMode())
      KernelLock::Acquire<X86InterruptControl>(record_);
    else
      OsAcquireSpinLockEx(&record_, false);
    NoteAcquired();
  }

  void Release() {
    NoteReleased();
    if (IsKernelMode())
      KernelLock::Release<X86InterruptControl>(record_);
    else
      OsReleaseSpinLockEx(&record_, false);
  }

 private:
#ifdef NDEBUG
  static bool HeldForDebug() { return false; }
  static void NoteAcquired() {}
  static void NoteReleased() {}
#else
  // Kept apart from the record: in user mode its contents are the runtime's.
  bool HeldForDebug() const { return debugHeld_.load(std::memory_order_acquire); }
  void NoteAcquired() { debugHeld_.store(true, std::memory_order_relaxed); }
  void NoteReleased() { debugHeld_.store(false, std::memory_order_relaxed); }
  std::atomic<bool> debugHeld_{false};
#endif

  OsSpinLock record_{};
};

// Holds a SpinLock for the lifetime of the scope.
class SpinLockScope {
 public:
  explicit SpinLockScope(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~SpinLockScope() { lock_.Release(); }
  SpinLockScope(const SpinLockScope&) = delete;
  SpinLockScope& operator=(const SpinLockScope&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace QbIoKyr
