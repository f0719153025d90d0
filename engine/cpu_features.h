// What the processor offers, asked once per process. Any thread.
#pragma once

namespace sorvoautomixer::automix {

// True where the processor runs AVX; the engine's AVX paths are chosen at run time by it.
inline bool processorHasAvx() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return has;
#else
    return false;
#endif
}

}  // namespace sorvoautomixer::automix
