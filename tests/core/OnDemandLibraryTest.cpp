#include "core/OnDemandLibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using ZlibVersion = const char*();

struct LookupCase {
    const char* name;
    std::array<const char*, 2> libraries;
    const char* function;
    bool found;
};

const LookupCase kLookups[] = {
    {"InTheLibrary", {"libz.so.1", "libz.so.1"}, "zlibVersion", true},
    {"AMissingLibraryIsPassedOver", {"libvelarin-no-such-library.so.0", "libz.so.1"}, "zlibVersion", true},
    // The image library depends on zlib: a library's dependencies answer for it.
    {"InWhatTheLibraryDependsOn", {"libpng16.so.16", "libvelarin-no-such-library.so.0"}, "zlibVersion", true},
    {"AnUnknownFunctionThrows", {"libz.so.1", "libpng16.so.16"}, "velarinNoSuchFunction", false},
    {"NoLibraryThrows",
     {"libvelarin-no-such-library.so.0", "libvelarin-no-such-library.so.1"},
     "zlibVersion",
     false},
};

class OnDemandLibraryTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(OnDemandLibraryTest, FindsAFunctionInTheLibrariesInOrderOrThrows) {
    const LookupCase& lookup = GetParam();
    if (!lookup.found) {
        EXPECT_THROW(static_cast<void>(onDemandSymbol(lookup.libraries, lookup.function)),
                     std::runtime_error);
        return;
    }
    ZlibVersion* const version = onDemandFunction<ZlibVersion>(lookup.libraries, lookup.function);
    ASSERT_NE(version, nullptr);
    // Called through the pointer: the library's own function.
    EXPECT_EQ(std::strncmp(version(), "1.", 2), 0);
    EXPECT_EQ(onDemandFunction<ZlibVersion>(lookup.libraries, lookup.function), version)
        << "the same each time";
}

INSTANTIATE_TEST_SUITE_P(Lookups, OnDemandLibraryTest, ::testing::ValuesIn(kLookups),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                             return std::string(info.param.name);
                         });

constexpr std::array kMissingLibraries{"libvelarin-no-such-library.so.0"};
constexpr std::array kZlib{"libz.so.1"};

// A stand-in for a library that cannot be opened answers with the library's failure value instead of
// throwing through its caller (the media engine's threads, where nothing would catch it).
TEST(OnDemandLibraryStandInTest, AFunctionOfAMissingLibraryAnswersWithAFailureValue) {
    // Text: empty, so a caller that prints it prints nothing.
    EXPECT_STREQ(VELARIN_ON_DEMAND_FUNCTION(kMissingLibraries, zlibVersion)(), "");
    // A number: zero.
    EXPECT_EQ(VELARIN_ON_DEMAND_FUNCTION(kMissingLibraries, compressBound)(100), 0U);
    // Where zero reads as success, the library's own failure.
    EXPECT_EQ(VELARIN_ON_DEMAND_FUNCTION_OR(kMissingLibraries, deflateEnd, Z_STREAM_ERROR)(nullptr),
              Z_STREAM_ERROR);
    // A pointer: null.
    EXPECT_EQ(VELARIN_ON_DEMAND_FUNCTION(kMissingLibraries, gzopen)("/nonexistent", "rb"), nullptr);
    // Present, the library's own function.
    EXPECT_EQ(std::strncmp(VELARIN_ON_DEMAND_FUNCTION(kZlib, zlibVersion)(), "1.", 2), 0);
}

// A function first called by a destructor at exit (a key freed by a static), after the lookup's own
// statics would have been destroyed, still finds its library.
TEST(OnDemandLibraryAtExitTest, AFunctionFirstLookedUpAtExitIsFound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the lookup's statics exist, so it runs after they are done with.
            std::atexit([] {
                constexpr std::array libraries{"libpng16.so.16"};
                std::_Exit(onDemandFunction<ZlibVersion>(libraries, "zlibVersion") != nullptr ? 0 : 1);
            });
            constexpr std::array libraries{"libz.so.1"};
            static_cast<void>(onDemandSymbol(libraries, "zlibVersion"));
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
