// Our names for clang's thread-safety attributes, so that which lock guards what is checked by the
// compiler. They expand to nothing under compilers without the analysis.
#pragma once

#if defined(__clang__)
#define TARNWICK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TARNWICK_THREAD_ATTRIBUTE(x)
#endif

#define TARNWICK_CAPABILITY(x) TARNWICK_THREAD_ATTRIBUTE(capability(x))
#define TARNWICK_SCOPED_CAPABILITY TARNWICK_THREAD_ATTRIBUTE(scoped_lockable)
#define TARNWICK_GUARDED_BY(x) TARNWICK_THREAD_ATTRIBUTE(guarded_by(x))
#define TARNWICK_PT_GUARDED_BY(x) TARNWICK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define TARNWICK_ACQUIRE(...) TARNWICK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TARNWICK_TRY_ACQUIRE(...) TARNWICK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TARNWICK_RELEASE(...) TARNWICK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TARNWICK_REQUIRES(...) TARNWICK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TARNWICK_EXCLUDES(...) TARNWICK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define TARNWICK_RETURN_CAPABILITY(x) TARNWICK_THREAD_ATTRIBUTE(lock_returned(x))
#define TARNWICK_NO_THREAD_SAFETY_ANALYSIS TARNWICK_THREAD_ATTRIBUTE(no_thread_safety_analysis)
