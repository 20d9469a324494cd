#pragma once

// Clang's thread-safety analysis (-Wthread-safety) checks at compile time that a member marked
// ZLK_GUARDED_BY(m) is touched only with `m` held. libstdc++'s mutexes carry no annotations,
// so the members to check use the annotated wrappers below; other compilers see plain mutexes.

#include <mutex>

#if defined(__clang__)
#define ZLK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZLK_THREAD_ANNOTATION(x)
#endif

#define ZLK_CAPABILITY(x) ZLK_THREAD_ANNOTATION(capability(x))
#define ZLK_SCOPED_CAPABILITY ZLK_THREAD_ANNOTATION(scoped_lockable)
#define ZLK_GUARDED_BY(x) ZLK_THREAD_ANNOTATION(guarded_by(x))
#define ZLK_PT_GUARDED_BY(x) ZLK_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZLK_REQUIRES(...) ZLK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZLK_EXCLUDES(...) ZLK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZLK_ACQUIRE(...) ZLK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZLK_RELEASE(...) ZLK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZLK_TRY_ACQUIRE(...) ZLK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZLK_RETURN_CAPABILITY(x) ZLK_THREAD_ANNOTATION(lock_returned(x))
#define ZLK_NO_THREAD_SAFETY_ANALYSIS ZLK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zlk {

// std::mutex as a capability the analysis knows. Meets Lockable, so std::condition_variable_any
// and std::unique_lock work with it.
template <typename M> class ZLK_CAPABILITY("mutex") BasicAnnotatedMutex {
public:
    void lock() ZLK_ACQUIRE() { mutex_.lock(); }
    void unlock() ZLK_RELEASE() { mutex_.unlock(); }
    bool try_lock() ZLK_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // For a std::condition_variable that needs the plain mutex; the caller holds this one.
    M& native() ZLK_RETURN_CAPABILITY(this) { return mutex_; }

private:
    M mutex_;
};

using Mutex = BasicAnnotatedMutex<std::mutex>;
using RecursiveMutex = BasicAnnotatedMutex<std::recursive_mutex>;

// std::lock_guard for an annotated mutex.
template <typename M> class ZLK_SCOPED_CAPABILITY BasicMutexLock {
public:
    explicit BasicMutexLock(M& mutex) ZLK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~BasicMutexLock() ZLK_RELEASE() { mutex_.unlock(); }
    BasicMutexLock(const BasicMutexLock&) = delete;
    BasicMutexLock& operator=(const BasicMutexLock&) = delete;

private:
    M& mutex_;
};

using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

} // namespace zlk
