// The scene folder: which names save takes, and a scene written whole or not at all, into the
// folder and nowhere else.
#include "tools/mix/scene_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/io/media_test_util.h"

namespace {

using orvalen_mix::CSceneFolder;
using orvalen_mix::SceneFileName;
namespace fs = std::filesystem;

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder's entries, temporary files included.
std::vector<std::string> Entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SceneFolder, OnlyPlainNamesAreTaken)
{
    const std::pair<const char*, const char*> good[] = {
        {"show", "show.json"}, {"show.json", "show.json"}, {"Show_2-b.v1", "Show_2-b.v1.json"}};
    for (const auto& [name, file] : good) {
        std::string got, error;
        EXPECT_TRUE(SceneFileName(name, &got, &error)) << name << ": " << error;
        EXPECT_EQ(file, got);
    }
    const std::string tooLong(CSceneFolder::kMaxName + 1, 'a');
    const char* const bad[] = {"",        "../show", "/etc/passwd", "a/b",          "a\\b",
                               ".hidden", "..",      "a..b",        "a b",          "a;rm",
                               "naïve",   "~root",   "$HOME",       tooLong.c_str()};
    for (const char* name : bad) {
        std::string got, error;
        EXPECT_FALSE(SceneFileName(name, &got, &error)) << name;
        EXPECT_EQ(0u, error.find("save")) << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    }
}

TEST(SceneFolder, AScenesFileIsReplacedWholeAndNothingElseIsLeft)
{
    orvalen_test::TempDir dir;
    CSceneFolder folder;
    std::string error, file;
    ASSERT_TRUE(folder.Open(dir.path().string(), &error)) << error;
    ASSERT_TRUE(folder.Save("show", "{\"duration\": 1}\n", &file, &error)) << error;
    EXPECT_EQ("show.json", file);
    ASSERT_TRUE(folder.Save("show.json", "{\"duration\": 2}\n", &file, &error)) << error;
    EXPECT_EQ("{\"duration\": 2}\n", Slurp(dir / "show.json"));
    EXPECT_EQ(std::vector<std::string>{"show.json"}, Entries(dir.path())) << "no temporary file is left";
    // Stream addresses in a scene may hold keys: the owner alone reads it.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(dir / "show.json").permissions() & fs::perms::all);

    // A name is refused before anything is written.
    EXPECT_FALSE(folder.Save("../escape", "{}", &file, &error));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.json"));
}

TEST(SceneFolder, ALinkOrAFolderAtTheNameIsNeitherFollowedNorReplaced)
{
    orvalen_test::TempDir dir, elsewhere;
    const fs::path target = elsewhere / "precious.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir / "linked.json");
    fs::create_symlink(elsewhere / "absent.txt", dir / "dangling.json");
    fs::create_directory(dir / "folder.json");
    CSceneFolder folder;
    std::string error, file;
    ASSERT_TRUE(folder.Open(dir.path().string(), &error)) << error;
    for (const char* name : {"linked", "dangling", "folder"}) {
        EXPECT_FALSE(folder.Save(name, "{}", &file, &error)) << name;
        EXPECT_NE(std::string::npos, error.find("not replaced")) << error;
    }
    EXPECT_EQ("keep", Slurp(target));
    EXPECT_FALSE(fs::exists(elsewhere / "absent.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "linked.json"));
    EXPECT_EQ(3u, Entries(dir.path()).size());
}

TEST(SceneFolder, AFolderThatIsNoneOrIsGoneIsSaid)
{
    std::string error, file;
    CSceneFolder none;
    EXPECT_FALSE(none.Open("/nonexistent/scenes", &error));
    EXPECT_EQ(0u, error.find("--scene-folder /nonexistent/scenes: cannot be opened as a folder")) << error;
    orvalen_test::TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(none.Open(dir / "file", &error));

    // A folder removed while the run goes on takes no file, whoever the run is.
    {
        const fs::path gone = dir / "gone";
        fs::create_directory(gone);
        CSceneFolder folder;
        ASSERT_TRUE(folder.Open(gone.string(), &error)) << error;
        fs::remove(gone);
        EXPECT_FALSE(folder.Save("show", "{}", &file, &error));
        EXPECT_NE(std::string::npos, error.find("cannot write into the scene folder")) << error;
    }
}

// A folder without write permission binds only a user without the right to pass it by.
TEST(SceneFolder, AReadOnlyFolderTakesNoScene)
{
    orvalen_test::TempDir dir;
    std::string error, file;
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    CSceneFolder folder;
    ASSERT_TRUE(folder.Open(locked.string(), &error)) << error;
    const bool bSaved = folder.Save("show", "{}", &file, &error);
    fs::permissions(locked, fs::perms::owner_all);
    if (access(locked.c_str(), W_OK) == 0 && geteuid() == 0 && bSaved)
        GTEST_SKIP() << "running as root, which writes into a read-only folder all the same";
    EXPECT_FALSE(bSaved);
    EXPECT_TRUE(Entries(locked).empty());
}

// A disk that fills while the scene is written: the write fails (here at a file-size limit, which
// fails a write as a full disk does), the old scene stays whole and no part of the new one is left.
TEST(SceneFolder, AFullDiskKeepsTheOldSceneAndLeavesNoPart)
{
    orvalen_test::TempDir dir;
    CSceneFolder folder;
    std::string error, file;
    ASSERT_TRUE(folder.Open(dir.path().string(), &error)) << error;
    ASSERT_TRUE(folder.Save("show", "{\"old\": true}\n", &file, &error)) << error;

    rlimit before{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool bSaved = folder.Save("show", std::string(4096, ' ') + "{}", &file, &error);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(bSaved);
    EXPECT_NE(std::string::npos, error.find("nothing was saved")) << error;
    EXPECT_EQ("{\"old\": true}\n", Slurp(dir / "show.json"));
    EXPECT_EQ(std::vector<std::string>{"show.json"}, Entries(dir.path()));
}

}  // namespace
