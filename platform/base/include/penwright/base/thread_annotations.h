// Clang's thread-safety attributes, so that the compiler checks which lock guards what
// (-Wthread-safety). Other compilers see nothing: the macros are empty there.
//
//   PW_GUARDED_BY(m)      a member read or written only with m held
//   PW_REQUIRES(m)        a function called with m held
//   PW_EXCLUDES(m)        a function called without m (it takes m itself)
//   PW_ACQUIRE(m) / PW_RELEASE(m)   a function that takes or lets go of m
#pragma once

#if defined(__clang__)
#define PW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PW_THREAD_ANNOTATION(x)
#endif

#define PW_CAPABILITY(name) PW_THREAD_ANNOTATION(capability(name))
#define PW_SCOPED_CAPABILITY PW_THREAD_ANNOTATION(scoped_lockable)
#define PW_GUARDED_BY(m) PW_THREAD_ANNOTATION(guarded_by(m))
#define PW_PT_GUARDED_BY(m) PW_THREAD_ANNOTATION(pt_guarded_by(m))
#define PW_REQUIRES(...) PW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PW_EXCLUDES(...) PW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define PW_ACQUIRE(...) PW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PW_RELEASE(...) PW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PW_TRY_ACQUIRE(...) PW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define PW_RETURN_CAPABILITY(m) PW_THREAD_ANNOTATION(lock_returned(m))
#define PW_NO_THREAD_SAFETY_ANALYSIS PW_THREAD_ANNOTATION(no_thread_safety_analysis)
