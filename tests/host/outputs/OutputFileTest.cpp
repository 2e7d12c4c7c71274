// The output files: each is written to a temporary file of its own and put in place only when
// every file of the set is complete; nothing else at or beside its path is touched, and a
// failure leaves every path as it was.
#include "tools/host/outputs/OutputFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path() / (std::string("output_file_test_") + test->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_folder, ignored);
    }

    std::string Path(const std::string &name) const { return (m_folder / name).string(); }

    void Put(const std::string &name, const std::string &text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    /// Every entry of the folder: a file by its contents, a folder and a link by what they are.
    std::map<std::string, std::string> Tree() const {
        std::map<std::string, std::string> tree;
        for (const fs::directory_entry &entry : fs::directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (fs::is_symlink(entry.symlink_status()))
                tree[name] = "link to " + fs::read_symlink(entry.path()).string();
            else if (entry.is_directory())
                tree[name] = "folder";
            else {
                std::ostringstream text;
                text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
                tree[name] = text.str();
            }
        }
        return tree;
    }

    fs::path m_folder;
};

// Whatever stands beside the output, named like a temporary file or not, stays as it was: the
// temporary file is a new one of its own, and only the output's contents change.
TEST_F(OutputFileTest, NothingButTheOutputChanges) {
    for (const char *name : {"out.wav.part", ".out.wav.part", ".out.wav.AAAAAA.part", "out.wav~"})
        Put(name, std::string("kept: ") + name);
    fs::create_directory(m_folder / ".out.wav.BBBBBB.part");
    Put("out.wav", "the earlier file");
#if !defined(_WIN32)
    fs::create_symlink("out.wav.part", m_folder / ".out.wav.part.link");
#endif
    std::map<std::string, std::string> expected = Tree();
    expected["out.wav"] = "the new file";

    OutputFile file(Path("out.wav"));
    std::string error;
    ASSERT_TRUE(file.Open(error)) << error;
    const std::string temporary = file.TemporaryPath();
    const std::string name = fs::path(temporary).filename().string();
    EXPECT_EQ(fs::path(temporary).parent_path(), m_folder);
    EXPECT_EQ(name.rfind(".out.wav.", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string(".out.wav.XXXXXX.part").size()) << name;
    file.Write("the new file", 12);
    EXPECT_EQ(Tree()["out.wav"], "the earlier file"); // until it is complete
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(Tree(), expected);
}

// Two files open at one path have temporary files of their own; the later commit wins, whole.
TEST_F(OutputFileTest, TwoWritersOfOnePathEachWriteAWholeFile) {
    OutputFile first(Path("out.wav")), second(Path("out.wav"));
    std::string error;
    ASSERT_TRUE(first.Open(error)) << error;
    ASSERT_TRUE(second.Open(error)) << error;
    EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
    first.Write("first, and longer", 17);
    second.Write("second", 6);
    ASSERT_TRUE(first.Commit(error)) << error;
    EXPECT_EQ(Tree()["out.wav"], "first, and longer");
    ASSERT_TRUE(second.Commit(error)) << error;
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"out.wav", "second"}}));
}

// One file of a set that cannot be put in place (a folder made at its path meanwhile) undoes
// the others: the file replaced before it returns, the file that was new goes, and no temporary
// file stays. The message gives the system's reason (on Windows MoveFileExA's, which errno
// does not hold).
TEST_F(OutputFileTest, AFailedCommitLeavesEveryPathAsItWas) {
    Put("a.csv", "the earlier a.csv");
    OutputFile a(Path("a.csv")), b(Path("b.txt")), c(Path("c.svg"));
    std::string error;
    for (OutputFile *file : {&a, &b, &c}) {
        ASSERT_TRUE(file->Open(error)) << error;
        file->Write("new", 3);
    }
    fs::create_directory(m_folder / "c.svg");
    EXPECT_FALSE(OutputFile::CommitAll({&a, &b, &c}, error));
#if defined(_WIN32)
    EXPECT_NE(error.find("cannot write " + Path("c.svg") + ": Access denied"), std::string::npos)
        << error;
#else
    EXPECT_NE(error.find("cannot write " + Path("c.svg") + ": Is a directory"), std::string::npos)
        << error;
#endif
    EXPECT_EQ(error.find("Success"), std::string::npos) << error;
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"a.csv", "the earlier a.csv"},
                                                          {"c.svg", "folder"}}));
}

TEST_F(OutputFileTest, AFolderAtThePathIsRefused) {
    fs::create_directory(m_folder / "out.wav");
    OutputFile file(Path("out.wav"));
    std::string error;
    EXPECT_FALSE(file.Open(error));
    EXPECT_EQ(error, "cannot write " + Path("out.wav") + ": it is a directory");
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"out.wav", "folder"}}));
}

#if !defined(_WIN32)

mode_t Mode(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// As cp: a replaced file keeps its mode, a new file gets what the umask leaves of 0666.
TEST_F(OutputFileTest, AReplacedFileKeepsItsMode) {
    const mode_t mask = umask(022);
    for (const mode_t mode : {0640, 0600, 0664, 0604}) {
        Put("out.wav", "old");
        ASSERT_EQ(chmod(Path("out.wav").c_str(), mode), 0);
        OutputFile file(Path("out.wav"));
        std::string error;
        ASSERT_TRUE(file.Open(error)) << error;
        file.Write("new", 3);
        ASSERT_TRUE(file.Commit(error)) << error;
        EXPECT_EQ(Mode(Path("out.wav")), mode) << std::oct << mode;
    }
    OutputFile file(Path("new.wav"));
    std::string error;
    ASSERT_TRUE(file.Open(error)) << error;
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(Mode(Path("new.wav")), 0644u);
    umask(mask);
}

#if defined(__linux__)
// A replaced file keeps its extended attributes (an access control list among them), as a file
// written in place would.
TEST_F(OutputFileTest, AReplacedFileKeepsItsAttributes) {
    Put("out.wav", "old");
    if (setxattr(Path("out.wav").c_str(), "user.kept", "yes", 3, 0) != 0)
        GTEST_SKIP() << "the file system takes no user attributes";
    OutputFile file(Path("out.wav"));
    std::string error;
    ASSERT_TRUE(file.Open(error)) << error;
    file.Write("new", 3);
    ASSERT_TRUE(file.Commit(error)) << error;
    char value[8] = {};
    EXPECT_EQ(getxattr(Path("out.wav").c_str(), "user.kept", value, sizeof value), 3);
    EXPECT_STREQ(value, "yes");
    EXPECT_EQ(Tree()["out.wav"], "new");
}
#endif

// A file nobody may write is refused, as root too, and stays as it was.
TEST_F(OutputFileTest, AReadOnlyFileIsRefused) {
    Put("out.wav", "read-only");
    ASSERT_EQ(chmod(Path("out.wav").c_str(), 0444), 0);
    OutputFile file(Path("out.wav"));
    std::string error;
    EXPECT_FALSE(file.Open(error));
    EXPECT_EQ(error, "cannot write " + Path("out.wav") +
                         ": it is read-only (mode 0444); make it writable to replace it");
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"out.wav", "read-only"}}));
    EXPECT_EQ(Mode(Path("out.wav")), 0444u);
}

// A folder that cannot take the temporary file is named. Root may write any folder.
TEST_F(OutputFileTest, AFolderThatCannotTakeTheTemporaryFileIsNamed) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write a folder without write permission";
    Put("out.wav", "writable, in a folder that is not");
    ASSERT_EQ(chmod(m_folder.c_str(), 0555), 0);
    OutputFile file(Path("out.wav"));
    std::string error;
    EXPECT_FALSE(file.Open(error));
    EXPECT_EQ(error, "cannot write " + Path("out.wav") +
                         ": cannot create a temporary file in the folder " + m_folder.string() +
                         ": Permission denied");
}

// A termination signal removes the temporary files, then ends the process by that signal.
TEST_F(OutputFileTest, ASignalRemovesTheTemporaryFiles) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ}) {
        EXPECT_EXIT(
            {
                OutputFile a(Path("a.wav"));
                OutputFile b(Path("b.csv"));
                std::string error;
                if (!a.Open(error) || !b.Open(error))
                    std::_Exit(1);
                a.Write("partial", 7);
                raise(signal);
                std::_Exit(2); // not reached
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_EQ(Tree(), (std::map<std::string, std::string>{})) << signal;
    }
}

#endif

} // namespace
