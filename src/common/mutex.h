// Mutexes and locks that Clang's thread-safety analysis checks.
//
// libstdc++'s std::mutex carries no annotations, so the analysis cannot see
// what it guards. Mutex and SharedMutex are the standard ones with the
// capability attribute; MutexLock, WriterLock and ReaderLock hold them for a
// scope. A member names the mutex that guards it, and the build's
// thread-safety check (scripts/check-thread-safety.sh, clang with
// -Wthread-safety) refuses any access without it:
//
//   Mutex mu_;
//   std::deque<Event> events_ GUARDED_BY(mu_);
//   void FlushLocked() REQUIRES(mu_);
//
//   MutexLock lock(mu_);
//   lock.Wait(ready_, [this]() REQUIRES(mu_) { return !events_.empty(); });
//
// A predicate runs with the mutex held but is a function of its own to the
// analysis, hence the REQUIRES on the lambda. With other compilers the
// annotations are empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <utility>

#if defined(__clang__)
#define TIDEWELL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TIDEWELL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TIDEWELL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TIDEWELL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TIDEWELL_THREAD_ANNOTATION(guarded_by(x))
#define ACQUIRED_AFTER(...) TIDEWELL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TIDEWELL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TIDEWELL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TIDEWELL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TIDEWELL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TIDEWELL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TIDEWELL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TIDEWELL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TIDEWELL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace tidewell {

// std::mutex, as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from construction to destruction, except while it waits on
// a condition variable or after Unlock. The waits are those of
// std::condition_variable(_any) with a predicate: the mutex is released
// during the wait and held again whenever the predicate runs and when the
// wait returns.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  template <typename Pred>
  void Wait(std::condition_variable& cv, Pred ready) {
    cv.wait(lock_, std::move(ready));
  }
  // Gives ready() as it was when the wait ended.
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Duration>& deadline, Pred ready) {
    return cv.wait_until(lock_, deadline, std::move(ready));
  }
  // Also ends when `stop` fires; gives ready() as it was then.
  template <typename Pred>
  bool Wait(std::condition_variable_any& cv, std::stop_token stop, Pred ready) {
    return cv.wait(lock_, std::move(stop), std::move(ready));
  }
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(std::condition_variable_any& cv, std::stop_token stop,
                 const std::chrono::time_point<Clock, Duration>& deadline, Pred ready) {
    return cv.wait_until(lock_, std::move(stop), deadline, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// std::shared_mutex, as a capability with a shared mode.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex alone for a scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex in shared mode for a scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace tidewell
