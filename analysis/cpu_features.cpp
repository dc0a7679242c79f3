#include "cpu_features.h"

namespace twr {

const CpuFeatures& ProcessorFeatures() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
        f.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
        f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
        f.avx512Bits = f.avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni") &&
                       __builtin_cpu_supports("pclmul");
#endif
        return f;
    }();
    return features;
}

bool ProcessorRunsBuild(const char* name) {
    if (std::strcmp(name, "avx512") == 0) return ProcessorFeatures().avx512;
    if (std::strcmp(name, "avx2") == 0) return ProcessorFeatures().avx2;
    return std::strcmp(name, "portable") == 0;
}

}  // namespace twr
