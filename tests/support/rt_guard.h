#pragma once

// Real-time guard for tests: inside the scope of an RtGuard, every heap allocation or release through
// the global operator new/delete and every pthread mutex or rwlock acquisition on the current thread is
// counted, so a test can assert that audio-thread code does none of them:
//
//     RtGuard guard;
//     work();
//     guard.stop();
//     EXPECT_TRUE(guard.clean()) << guard.describe();
//
// INCLUDE THIS HEADER FROM EXACTLY ONE TRANSLATION UNIT PER TEST PROGRAM: it defines the program's
// replacement operator new/delete and interposes pthread_mutex_lock (the real one is found with
// dlsym(RTLD_NEXT)). A second inclusion in the same program fails to link (duplicate definitions).
//
// Under a sanitizer (AddressSanitizer, ThreadSanitizer; SORVO_SANITIZED or the compilers' own macros)
// nothing is replaced, because the sanitizer runtimes own these same symbols; the guard then counts
// nothing and RtGuard::kCounting is false. The checks take effect in the normal build.
//
// Only the global operator new/delete are watched, not malloc called directly.

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(SORVO_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORVO_RT_GUARD_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SORVO_RT_GUARD_OFF 1
#endif
#endif

namespace sorvo_rt_guard_detail {
// Per-thread state; plain words so that touching them never allocates.
inline thread_local int depth = 0;
inline thread_local std::size_t allocations = 0;
inline thread_local std::size_t deallocations = 0;
inline thread_local std::size_t locks = 0;
}  // namespace sorvo_rt_guard_detail

class RtGuard {
public:
#ifdef SORVO_RT_GUARD_OFF
    static constexpr bool kCounting = false;
#else
    static constexpr bool kCounting = true;
#endif

    RtGuard()
        : allocations0_(sorvo_rt_guard_detail::allocations),
          deallocations0_(sorvo_rt_guard_detail::deallocations),
          locks0_(sorvo_rt_guard_detail::locks) {
        ++sorvo_rt_guard_detail::depth;
    }
    ~RtGuard() {
        stop();
    }
    RtGuard(const RtGuard&) = delete;
    RtGuard& operator=(const RtGuard&) = delete;

    // Ends counting; the counts stay readable. Call before asserting, since a failing assertion allocates.
    void stop() {
        if (stopped_) return;
        allocations1_ = sorvo_rt_guard_detail::allocations;
        deallocations1_ = sorvo_rt_guard_detail::deallocations;
        locks1_ = sorvo_rt_guard_detail::locks;
        --sorvo_rt_guard_detail::depth;
        stopped_ = true;
    }

    std::size_t allocations() const {
        return (stopped_ ? allocations1_ : sorvo_rt_guard_detail::allocations) - allocations0_;
    }
    std::size_t deallocations() const {
        return (stopped_ ? deallocations1_ : sorvo_rt_guard_detail::deallocations) - deallocations0_;
    }
    std::size_t locks() const {
        return (stopped_ ? locks1_ : sorvo_rt_guard_detail::locks) - locks0_;
    }
    bool clean() const {
        return allocations() == 0 && deallocations() == 0 && locks() == 0;
    }

    std::string describe() const {
        char text[160];
        std::snprintf(text, sizeof text, "%zu allocations, %zu deallocations, %zu locks%s", allocations(),
                      deallocations(), locks(), kCounting ? "" : " (not counted in a sanitizer build)");
        return text;
    }

private:
    std::size_t allocations0_, deallocations0_, locks0_;
    std::size_t allocations1_ = 0, deallocations1_ = 0, locks1_ = 0;
    bool stopped_ = false;
};

#ifndef SORVO_RT_GUARD_OFF

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace sorvo_rt_guard_detail {

inline void countAllocation() {
    if (depth > 0) ++allocations;
}
inline void countDeallocation(void* p) {
    if (p != nullptr && depth > 0) ++deallocations;
}

inline void* allocate(std::size_t size) {
    countAllocation();
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    countAllocation();
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    if (size == 0) size = 1;
    for (;;) {
        void* p = nullptr;
        if (posix_memalign(&p, align, size) == 0) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

inline void release(void* p) noexcept {
    countDeallocation(p);
    std::free(p);
}

}  // namespace sorvo_rt_guard_detail

// The replaceable global allocation functions (all of them, so none falls back to the library's).
void* operator new(std::size_t size) {
    return sorvo_rt_guard_detail::allocate(size);
}
void* operator new[](std::size_t size) {
    return sorvo_rt_guard_detail::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return sorvo_rt_guard_detail::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return sorvo_rt_guard_detail::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t al) {
    return sorvo_rt_guard_detail::allocateAligned(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return sorvo_rt_guard_detail::allocateAligned(size, al);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return sorvo_rt_guard_detail::allocateAligned(size, al);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return sorvo_rt_guard_detail::allocateAligned(size, al);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete[](void* p) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    sorvo_rt_guard_detail::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    sorvo_rt_guard_detail::release(p);
}

// Lock acquisitions. The executable's definitions take precedence over the C library's; the real
// functions are looked up on first use (a plain atomic, no guarded static that could lock itself).
extern "C" {

#define SORVO_RT_GUARD_LOCK(name, type)                                       \
    int name(type* lock) {                                                    \
        using Fn = int (*)(type*);                                            \
        static std::atomic<Fn> real{nullptr};                                 \
        Fn fn = real.load(std::memory_order_acquire);                         \
        if (fn == nullptr) {                                                  \
            fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));               \
            real.store(fn, std::memory_order_release);                        \
        }                                                                     \
        if (sorvo_rt_guard_detail::depth > 0) ++sorvo_rt_guard_detail::locks; \
        return fn(lock);                                                      \
    }

SORVO_RT_GUARD_LOCK(pthread_mutex_lock, pthread_mutex_t)
SORVO_RT_GUARD_LOCK(pthread_mutex_trylock, pthread_mutex_t)
SORVO_RT_GUARD_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
SORVO_RT_GUARD_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)

#undef SORVO_RT_GUARD_LOCK

}  // extern "C"

#endif  // SORVO_RT_GUARD_OFF
