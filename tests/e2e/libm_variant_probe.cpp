// Prints which of libm's processor-specific variants of pow and tan this process runs:
// their addresses as offsets into libm, and whether the processor has FMA and AVX2.
// GLIBC_TUNABLES=glibc.cpu.hwcaps=... changes the offsets only where it really switches
// a variant off.
//
// pow itself is a plain wrapper; the variant lies behind it, in the selector libm still
// exports as __pow_finite.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// The offset of function within the object that holds it, or 0 when it is unknown.
std::uintptr_t offset_in_object(void* function) {
    Dl_info info{};
    if (function == nullptr || dladdr(function, &info) == 0) return 0;
    return reinterpret_cast<std::uintptr_t>(function) -
           reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

}  // namespace

int main() {
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    if (libm == nullptr) return 1;
    void* pow_variant = dlvsym(libm, "__pow_finite", "GLIBC_2.15");
    double (*volatile tan_function)(double) = &tan;
    std::printf(
        "fma %d avx2 %d pow %#jx tan %#jx\n", __builtin_cpu_supports("fma") ? 1 : 0,
        __builtin_cpu_supports("avx2") ? 1 : 0,
        static_cast<std::uintmax_t>(offset_in_object(pow_variant)),
        static_cast<std::uintmax_t>(offset_in_object(reinterpret_cast<void*>(tan_function))));
    return 0;
}
