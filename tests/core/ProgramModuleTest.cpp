#include "core/ProgramModule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// An installed library standing in for a module file, as the test program's folder reaches it.
std::string zlibFromProgram() {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    return std::filesystem::relative(VELARIN_TEST_ZLIB, program.parent_path()).string();
}

struct ModuleCase {
    const char* name;
    const char* fromProgram; // null: the installed library above
    const char* entry;
    bool opens;
};

const ModuleCase kModules[] = {
    {"AnEntryOfTheFile", nullptr, "zlibVersion", true},
    {"AMissingFile", "../lib/velarin/libvelarin-no-such-module.so", "velarin_media_module", false},
    {"AFileWithoutTheEntry", nullptr, "velarin_media_module", false},
};

class ProgramModuleTest : public ::testing::TestWithParam<ModuleCase> {};

// A module that cannot be opened is an error its caller turns into its feature's failure, asked
// again next time; the program goes on.
TEST_P(ProgramModuleTest, OpensTheEntryOrThrowsWithoutEndingTheProgram) {
    const ModuleCase& module = GetParam();
    const std::string file = module.fromProgram ? std::string(module.fromProgram) : zlibFromProgram();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (module.opens) {
            EXPECT_NE(programModuleEntry(file.c_str(), module.entry), nullptr);
        } else {
            EXPECT_THROW(static_cast<void>(programModuleEntry(file.c_str(), module.entry)),
                         ProgramModuleUnavailable);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ProgramModuleTest, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
