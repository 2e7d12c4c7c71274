// The output files' failures: a rename that fails names the system's reason.
#include "tools/host/outputs/OutputFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <direct.h>
#define MakeFolder(path) _mkdir(path)
#define RemoveFolder(path) _rmdir(path)
#else
#include <sys/stat.h>
#include <unistd.h>
#define MakeFolder(path) mkdir(path, 0755)
#define RemoveFolder(path) rmdir(path)
#endif

namespace {

bool Exists(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file != nullptr)
        std::fclose(file);
    return file != nullptr;
}

// A folder made at the path while the file is written: the rename into place fails, and the
// message gives the system's reason (on Windows MoveFileExA's, which errno does not hold).
TEST(OutputFile, AFailedRenameSaysWhyAndLeavesNothing) {
    const std::string path = "output_file_test_target";
    RemoveFolder(path.c_str());
    OutputFile file(path);
    std::string error;
    ASSERT_TRUE(file.Open(error)) << error;
    file.Write("abc", 3);
    ASSERT_EQ(MakeFolder(path.c_str()), 0);
    EXPECT_FALSE(file.Commit(error));
#if defined(_WIN32)
    EXPECT_NE(error.find("cannot write " + path + ": Access denied"), std::string::npos) << error;
#else
    EXPECT_NE(error.find("cannot write " + path + ": Is a directory"), std::string::npos) << error;
#endif
    EXPECT_EQ(error.find("Success"), std::string::npos) << error;
    EXPECT_FALSE(Exists(path + ".part"));
    RemoveFolder(path.c_str());
}

} // namespace
