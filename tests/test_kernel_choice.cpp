// How a layer of kernels chooses among its builds, on a layer made here: the
// builds held in their order, the fastest that runs, by name, forced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_features.h"

namespace {

bool Runs() { return true; }
bool DoesNotRun() { return false; }

// A layer whose record says whether this processor runs the build, as the
// statistics kernels' does.
struct CheckedKernels {
    const char* name;
    bool (*runsHere)();
};

const CheckedKernels kWide{"wide", DoesNotRun};
const CheckedKernels kMiddle{"middle", Runs};
const CheckedKernels kPortable{"portable", Runs};

// Fastest first; nullptr: a build not compiled in.
std::vector<const CheckedKernels*> LayerBuilds(std::type_identity<CheckedKernels>) {
    return {&kWide, nullptr, &kMiddle, &kPortable};
}

using Choice = twr::KernelChoice<CheckedKernels>;

std::vector<std::string> Names(const std::vector<const CheckedKernels*>& builds) {
    std::vector<std::string> names;
    for (const CheckedKernels* build : builds) names.push_back(build->name);
    return names;
}

TEST(KernelChoice, HoldsTheBuildsCompiledInTheirOrder) {
    EXPECT_EQ(Names(Choice::Builds()), (std::vector<std::string>{"wide", "middle", "portable"}));
    EXPECT_EQ(&Choice::Portable(), &kPortable);
}

TEST(KernelChoice, FindsABuildByNameWhetherOrNotItRunsHere) {
    const struct {
        const char* name;
        const CheckedKernels* found;
    } cases[] = {{"wide", &kWide}, {"middle", &kMiddle}, {"portable", &kPortable}, {"neon", nullptr}, {"", nullptr}};
    for (const auto& c : cases) EXPECT_EQ(Choice::Find(c.name), c.found) << c.name;
}

TEST(KernelChoice, TheFastestIsTheFirstThatRunsHereUnlessOneIsForced) {
    EXPECT_EQ(&Choice::Fastest(), &kMiddle);
    Choice::Force(&kPortable);
    EXPECT_EQ(&Choice::Fastest(), &kPortable);
    Choice::Force(nullptr);
    EXPECT_EQ(&Choice::Fastest(), &kMiddle);
}

// A layer whose builds are records of one file, kept by name where this
// processor runs them, as the loudness meter's and the true peak's are.
struct NamedKernels {
    const char* name;
};

const NamedKernels kNamed[] = {{"avx512"}, {"avx2"}, {"neon"}, {"portable"}};

TEST(KernelChoice, BuildsOfOneFileAreKeptWhereTheProcessorRunsThem) {
    const twr::CpuFeatures& cpu = twr::ProcessorFeatures();
    std::vector<const NamedKernels*> expected;
    if (cpu.avx512) expected.push_back(&kNamed[0]);
    if (cpu.avx2) expected.push_back(&kNamed[1]);
    expected.push_back(&kNamed[3]);
    EXPECT_EQ(twr::BuildsRunHere(kNamed), expected);
    EXPECT_FALSE(twr::ProcessorRunsBuild("no such build"));
}

}  // namespace
