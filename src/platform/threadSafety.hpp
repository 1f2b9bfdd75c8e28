// platform/threadSafety.hpp: the annotations that let Clang's thread-safety analysis
// check which lock guards what and in which order locks are taken, and a mutex with
// lock guards that the analysis sees (libstdc++'s std::mutex carries no annotations).
// With no OS knowledge at all; the macros are empty on a compiler without the
// attributes (g++), so they cost nothing there.
#pragma once

#include <mutex>

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(guarded_by)
#define QMCP_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef QMCP_THREAD_ANNOTATION
#define QMCP_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks ("mutex", "write turn").
#define QMCP_CAPABILITY(name) QMCP_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for as long as they live.
#define QMCP_SCOPED_CAPABILITY QMCP_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the lock held.
#define QMCP_GUARDED_BY(lock) QMCP_THREAD_ANNOTATION(guarded_by(lock))
// Locks that are never taken while this one is held, or only while it is held.
#define QMCP_ACQUIRED_BEFORE(...) QMCP_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QMCP_ACQUIRED_AFTER(...) QMCP_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function called with the locks held, or without them (it takes them itself).
#define QMCP_REQUIRES(...) QMCP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QMCP_EXCLUDES(...) QMCP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes, tries to take (succeeding when it returns its first argument)
// or gives back the locks; with no lock named, the object's own. A lambda that runs with
// a lock held (a condition's predicate) says so with QMCP_REQUIRES after its parameters.
#define QMCP_ACQUIRE(...) QMCP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QMCP_TRY_ACQUIRE(...) QMCP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QMCP_RELEASE(...) QMCP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function after which the lock is known to be held: where a lock went from one
// object or thread to another in a way the analysis cannot follow.
#define QMCP_ASSERT_CAPABILITY(lock) QMCP_THREAD_ANNOTATION(assert_capability(lock))
// A function that returns a reference to the lock it names.
#define QMCP_RETURN_CAPABILITY(lock) QMCP_THREAD_ANNOTATION(lock_returned(lock))

namespace qmcp::platform {

// std::mutex as the analysis sees it. Works with std::condition_variable_any.
class QMCP_CAPABILITY("mutex") mutex {
 public:
  void lock() QMCP_ACQUIRE() { m.lock(); }
  [[nodiscard]] bool try_lock() QMCP_TRY_ACQUIRE(true) { return m.try_lock(); }
  void unlock() QMCP_RELEASE() { m.unlock(); }

 private:
  std::mutex m;
};

// Holds `m` from construction to destruction: taken here, or already taken (adopted).
class QMCP_SCOPED_CAPABILITY lockGuard {
 public:
  explicit lockGuard(mutex& m) QMCP_ACQUIRE(m) : held(m) { m.lock(); }
  lockGuard(mutex& m, std::adopt_lock_t) QMCP_REQUIRES(m) : held(m) {}
  ~lockGuard() QMCP_RELEASE() { held.unlock(); }
  lockGuard(const lockGuard&) = delete;
  lockGuard& operator=(const lockGuard&) = delete;

 private:
  mutex& held;
};

// A lockGuard that may be let go and taken again in its scope, and that a
// std::condition_variable_any waits with.
class QMCP_SCOPED_CAPABILITY uniqueLock {
 public:
  explicit uniqueLock(mutex& m) QMCP_ACQUIRE(m) : held(m) { m.lock(); }
  ~uniqueLock() QMCP_RELEASE() {
    if (owns) held.unlock();
  }
  uniqueLock(const uniqueLock&) = delete;
  uniqueLock& operator=(const uniqueLock&) = delete;

  void lock() QMCP_ACQUIRE() {
    held.lock();
    owns = true;
  }
  void unlock() QMCP_RELEASE() {
    owns = false;
    held.unlock();
  }

 private:
  mutex& held;
  bool owns = true;
};

}  // namespace qmcp::platform
