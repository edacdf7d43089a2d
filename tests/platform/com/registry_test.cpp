#include "platform/com/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/com/registry_testing.h"
#include "tests/platform/com/registry_fixture.h"

namespace {

// Every value form, escapes, comments, a continued hex list, CRLF line ends and a parent that is
// only implied by its child.
const char kEveryForm[] =
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; the mixer\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{43D6A0A2-E0FF-4C86-8319-B5A42DF76E8C}]\r\n"
    "@=\"Kestrin \\\"Orvalen\\\"\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Orvalen\"\r\n"
    "\"Merit\"=dword:00200000\r\n"
    "\"Blob\"=hex:01,02,ff,\\\r\n"
    "  7f\r\n"
    "\"Expand\"=hex(2):25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
    "\"Wide\"=hex(1):4f,00,e9,00,00,00\r\n"
    "\"Empty\"=\"\"\r\n"
    "\"Tab\"=\"a\tb \xC3\xA9\"\r\n"
    "[HKEY_CURRENT_USER\\Software\\Other\\Deep]\r\n"
    "@=hex:\r\n"
    "; the end\r\n";

TEST(RegistryText, EveryFormRoundTrips)
{
    CRegistryDocument doc;
    std::string error;
    ASSERT_TRUE(ParseRegistryText(kEveryForm, &doc, &error)) << error;
    // HKEY_CLASSES_ROOT/CLSID, HKEY_CURRENT_USER/Software and .../Other are implied by their children.
    ASSERT_EQ(doc.Keys().size(), 5u);
    EXPECT_EQ(doc.Keys()[0].strPath, L"HKEY_CLASSES_ROOT\\CLSID");
    const CRegistryKey& key = doc.Keys()[1];
    EXPECT_EQ(key.comments, std::vector<std::string>{"; the mixer"});
    EXPECT_EQ(CRegistryDocument::FindValue(key, L"")->strText, L"Kestrin \"Orvalen\"");
    EXPECT_EQ(CRegistryDocument::FindValue(key, L"path")->strText, L"C:\\Program Files\\Orvalen");
    EXPECT_EQ(CRegistryDocument::FindValue(key, L"Merit")->data, (std::vector<std::uint8_t>{0, 0, 0x20, 0}));
    EXPECT_EQ(CRegistryDocument::FindValue(key, L"Blob")->data,
              (std::vector<std::uint8_t>{1, 2, 0xff, 0x7f}));
    EXPECT_EQ(CRegistryDocument::FindValue(key, L"Expand")->dwType, REG_EXPAND_SZ);
    EXPECT_EQ(CRegistryDocument::FindValue(key, L"Multi")->dwType, REG_MULTI_SZ);
    EXPECT_EQ(CRegistryDocument::FindValue(key, L"Tab")->strText, L"a\tb \u00e9");
    EXPECT_EQ(doc.m_trailingComments, std::vector<std::string>{"; the end"});

    const std::string text = FormatRegistryText(doc);
    CRegistryDocument again;
    ASSERT_TRUE(ParseRegistryText(text, &again, &error)) << error << "\n" << text;
    EXPECT_EQ(FormatRegistryText(again), text);
    EXPECT_NE(text.find("\"Merit\"=dword:00200000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Blob\"=hex:01,02,ff,7f\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"Kestrin \\\"Orvalen\\\"\"\n"), std::string::npos) << text;
}

TEST(RegistryText, MalformedTextIsRefusedWithItsLine)
{
    const char* const cases[] = {
        "",
        "REGEDIT4\n",
        "Windows Registry Editor Version 5.00\n\"x\"=\"y\"\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A\n",
        "Windows Registry Editor Version 5.00\n[-HKEY_CLASSES_ROOT\\A]\n",
        "Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\A]\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A\\\\B]\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=-\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=\"open\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=\"bad \\n escape\"\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=dword:123456789\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex:1,2\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex:01,\\\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=hex(zz):01\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\nstray words\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n[HKEY_CLASSES_ROOT\\a]\n",
        "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=\"\xff\"\n",
    };
    for (const char* text : cases) {
        CRegistryDocument doc;
        doc.Create(L"HKEY_CLASSES_ROOT\\Kept");
        std::string error;
        EXPECT_FALSE(ParseRegistryText(text, &doc, &error)) << text;
        EXPECT_TRUE(error.starts_with("line ")) << error;
        EXPECT_TRUE(doc.Exists(L"HKEY_CLASSES_ROOT\\Kept"));  // untouched
    }
}

// However the keys come in the file, the document holds each parent before its subtree, and a
// key made later goes at the end of its parent's subtree.
TEST(RegistryText, KeysAreKeptInTreeOrder)
{
    const char* const text =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_CLASSES_ROOT\\A\\B\\C]\n"
        "[HKEY_CLASSES_ROOT\\X]\n"
        "[HKEY_CLASSES_ROOT\\A\\D]\n"
        "[HKEY_CLASSES_ROOT\\a\\b]\n"
        "@=\"given after its child\"\n";
    CRegistryDocument doc;
    std::string error;
    ASSERT_TRUE(ParseRegistryText(text, &doc, &error)) << error;
    doc.Create(L"HKEY_CLASSES_ROOT\\A\\B\\E\\F");
    doc.Create(L"HKEY_CLASSES_ROOT\\Y");
    std::vector<std::wstring> paths;
    for (const CRegistryKey& key : doc.Keys()) paths.push_back(key.strPath);
    const std::vector<std::wstring> expected = {
        L"HKEY_CLASSES_ROOT\\A",       L"HKEY_CLASSES_ROOT\\A\\B",       L"HKEY_CLASSES_ROOT\\A\\B\\C",
        L"HKEY_CLASSES_ROOT\\A\\B\\E", L"HKEY_CLASSES_ROOT\\A\\B\\E\\F", L"HKEY_CLASSES_ROOT\\A\\D",
        L"HKEY_CLASSES_ROOT\\X",       L"HKEY_CLASSES_ROOT\\Y"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(CRegistryDocument::FindValue(doc.Keys()[1], L"")->strText, L"given after its child");
    EXPECT_EQ(doc.SubkeyNames(L"HKEY_CLASSES_ROOT\\a\\b"), (std::vector<std::wstring>{L"C", L"E"}));
    EXPECT_EQ(doc.Find(L"hkey_classes_root\\a\\b\\e\\f"), 4);
    EXPECT_TRUE(doc.DeleteTree(L"HKEY_CLASSES_ROOT\\A\\B"));
    EXPECT_EQ(doc.Find(L"HKEY_CLASSES_ROOT\\A\\B\\E"), -1);
    EXPECT_EQ(doc.Find(L"HKEY_CLASSES_ROOT\\X"), 2);
}

class Registry : public ::testing::Test {
protected:
    HKEY Create(const wchar_t* path)
    {
        HKEY h = nullptr;
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
        return h;
    }
    CTemporaryRegistry m_registry;
};

TEST_F(Registry, ValuesAreWrittenToTheFileAndReadBack)
{
    HKEY h = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{X}\\InprocServer32", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const std::wstring path = L"C:\\Orvalen \"new\"\\Orvalen.so";
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const DWORD merit = 0x00200000;
    ASSERT_EQ(RegSetValueExW(h, L"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), 4),
              ERROR_SUCCESS);
    const BYTE blob[] = {0, 1, 2, 250};
    ASSERT_EQ(RegSetValueExW(h, L"Blob", 0, REG_BINARY, blob, 4), ERROR_SUCCESS);

    const std::string text = m_registry.Text();
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n"))
        << text;
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32]\n"
                        "@=\"C:\\\\Orvalen \\\"new\\\"\\\\Orvalen.so\"\n"
                        "\"Merit\"=dword:00200000\n"
                        "\"Blob\"=hex:00,01,02,fa\n"),
              std::string::npos)
        << text;

    // Read back through a new handle, as another process would.
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"clsid\\{x}\\inprocserver32", 0, KEY_READ, &h),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD cb = 0;
    ASSERT_EQ(RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(cb, (path.size() + 1) * sizeof(wchar_t));
    std::vector<BYTE> small(cb - 1);
    DWORD cbSmall = cb - 1;
    EXPECT_EQ(RegQueryValueExW(h, nullptr, nullptr, &type, small.data(), &cbSmall), ERROR_MORE_DATA);
    EXPECT_EQ(cbSmall, cb);
    std::wstring value;
    EXPECT_EQ(RegistryGetString(L"CLSID\\{X}\\InprocServer32", nullptr, &value), S_OK);
    EXPECT_EQ(value, path);
    DWORD readMerit = 0;
    cb = 4;
    ASSERT_EQ(RegQueryValueExW(h, L"MERIT", nullptr, &type, reinterpret_cast<BYTE*>(&readMerit), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(readMerit, merit);
    EXPECT_EQ(RegQueryValueExW(h, L"Missing", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, KeysAreOpenedEnumeratedAndDeletedAsTrees)
{
    RegCloseKey(Create(L"CLSID\\{A}\\InprocServer32"));
    RegCloseKey(Create(L"CLSID\\{B}"));
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{C}", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, nullptr, 0, KEY_READ, nullptr, &h, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    wchar_t name[8];
    DWORD cch = 8;
    ASSERT_EQ(RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"{A}");
    EXPECT_EQ(cch, 3u);
    cch = 3;
    EXPECT_EQ(RegEnumKeyExW(h, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 8;
    EXPECT_EQ(RegEnumKeyExW(h, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    EXPECT_EQ(RegDeleteTreeW(h, L"{A}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(h, L"{A}"), ERROR_FILE_NOT_FOUND);
    HKEY hA = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{A}\\InprocServer32", 0, KEY_READ, &hA),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(h, nullptr), ERROR_SUCCESS);  // everything below, the key staying
    cch = 8;
    EXPECT_EQ(RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(h);
}

TEST_F(Registry, BadArgumentsAndDeletedKeysAreRefused)
{
    HKEY h = Create(L"A\\B");
    HKEY hBad = nullptr;
    for (const wchar_t* sub : {L"\\A", L"A\\", L"A\\\\B", L"A\nB"})
        EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, sub, 0, nullptr, 0, KEY_WRITE, nullptr, &hBad, nullptr),
                  ERROR_INVALID_PARAMETER);
    const wchar_t newline[] = L"two\nlines";
    EXPECT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(newline), sizeof(newline)),
              ERROR_INVALID_PARAMETER);
    const BYTE three[3] = {};
    EXPECT_EQ(RegSetValueExW(h, L"n", 0, REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(reinterpret_cast<HKEY>(0x42), L"n", 0, REG_BINARY, three, 3),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"A"), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, L"n", 0, REG_BINARY, three, 3), ERROR_KEY_DELETED);
    RegCloseKey(h);
}

TEST_F(Registry, AMalformedFileIsNeverWrittenOver)
{
    const std::string text = "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=rubbish\n";
    m_registry.Write(text);
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"B", 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(RegistryLastParseError(), "line 3: a malformed value");
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"A"), ERROR_BADDB);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"A", 0, KEY_READ, &h), ERROR_BADDB);
    EXPECT_EQ(RegistrySetString(L"B", nullptr, L"x"), HResultFromWin32(ERROR_BADDB));
    EXPECT_EQ(m_registry.Text(), text);
}

TEST_F(Registry, AWriteThatFailsHalfWayLeavesTheOldFile)
{
    ASSERT_EQ(RegistrySetString(L"CLSID\\{Old}", nullptr, L"old"), S_OK);
    const std::string before = m_registry.Text();
    {
        CRegistryFaultScope fault(RegistryWriteFault::FailHalfWay);
        EXPECT_EQ(RegistrySetString(L"CLSID\\{New}", nullptr, L"new"), HResultFromWin32(ERROR_WRITE_FAULT));
    }
    EXPECT_EQ(m_registry.Text(), before);
    for (const auto& entry : std::filesystem::directory_iterator(m_registry.Folder()))
        EXPECT_TRUE(entry.path() == m_registry.File() || entry.path().extension() == ".lock") << entry.path();
    EXPECT_EQ(RegistrySetString(L"CLSID\\{New}", nullptr, L"new"), S_OK);
}

TEST_F(Registry, ALinkedFileIsWrittenWhereTheLinkPoints)
{
    const std::filesystem::path real = m_registry.Folder() / "kept" / "registry.reg";
    std::filesystem::create_directories(real.parent_path());
    std::filesystem::create_symlink(real, m_registry.File());
    ASSERT_EQ(RegistrySetString(L"CLSID\\{A}", nullptr, L"a"), S_OK);
    ASSERT_EQ(RegistrySetString(L"CLSID\\{B}", nullptr, L"b"), S_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(m_registry.File()));
    std::wstring value;
    EXPECT_EQ(RegistryGetString(L"CLSID\\{A}", nullptr, &value), S_OK);
    EXPECT_NE(m_registry.Text().find("[HKEY_CLASSES_ROOT\\CLSID\\{B}]"), std::string::npos);
}

TEST_F(Registry, AProcessKilledHalfWayThroughAWriteLeavesTheOldFile)
{
    ASSERT_EQ(RegistrySetString(L"CLSID\\{Old}", nullptr, L"old"), S_OK);
    const std::string before = m_registry.Text();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetRegistryWriteFaultForTesting(RegistryWriteFault::CrashHalfWay);
        (void)RegistrySetString(L"CLSID\\{New}", nullptr, std::wstring(4000, L'n'));
        _exit(0);  // not reached: the write kills the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(m_registry.Text(), before);
    std::wstring value;
    EXPECT_EQ(RegistryGetString(L"CLSID\\{Old}", nullptr, &value), S_OK);
    EXPECT_EQ(RegistryGetString(L"CLSID\\{New}", nullptr, &value), HResultFromWin32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegistrySetString(L"CLSID\\{New}", nullptr, L"new"), S_OK);  // the lock died with the process
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kRounds = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            bool bOk = true;
            for (int i = 0; i < kRounds; ++i) {
                const std::wstring key = L"CLSID\\{" + std::to_wstring(c) + L"-" + std::to_wstring(i) + L"}";
                bOk = bOk && RegistrySetString(key + L"\\InprocServer32", L"ThreadingModel", L"Both") == S_OK;
                bOk = bOk && RegistrySetString(key, nullptr, L"class") == S_OK;
            }
            _exit(bOk ? 0 : 1);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kRounds; ++i) {
            const std::wstring key = L"CLSID\\{" + std::to_wstring(c) + L"-" + std::to_wstring(i) + L"}";
            std::wstring value;
            EXPECT_EQ(RegistryGetString(key, nullptr, &value), S_OK);
            EXPECT_EQ(RegistryGetString(key + L"\\InprocServer32", L"ThreadingModel", &value), S_OK);
        }
    }
}

// What a registry path may be: a FIFO or a folder is refused at once (a FIFO would block the
// open for a writer that never comes); a link is followed, but no folder is made through it.
TEST_F(Registry, OnlyARegularFileIsUsedAndNoFolderIsMadeThroughALink)
{
    const std::filesystem::path fifo = m_registry.Folder() / "fifo.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("ORVALEN_REGISTRY", fifo.c_str(), 1);
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &h), ERROR_BAD_FILE_TYPE);
    EXPECT_EQ(RegistryLastRefusal(), "the registry file " + fifo.string() + " is not a regular file");
    EXPECT_EQ(RegistrySetString(L"CLSID\\{A}", nullptr, L"a"), HResultFromWin32(ERROR_BAD_FILE_TYPE));
    EXPECT_FALSE(std::filesystem::exists(fifo.string() + ".lock"));  // nothing made beside it

    const std::filesystem::path nowhere = m_registry.Folder() / "missing" / "deeper" / "registry.reg";
    std::filesystem::create_symlink(nowhere, m_registry.File());
    setenv("ORVALEN_REGISTRY", m_registry.File().c_str(), 1);
    EXPECT_EQ(RegistrySetString(L"CLSID\\{A}", nullptr, L"a"), HResultFromWin32(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(RegistryLastRefusal().find("none is made through a link"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_registry.Folder() / "missing"));
    // Without a link, the folders are made.
    std::filesystem::remove(m_registry.File());
    const std::filesystem::path nested = m_registry.Folder() / "made" / "registry.reg";
    setenv("ORVALEN_REGISTRY", nested.c_str(), 1);
    EXPECT_EQ(RegistrySetString(L"CLSID\\{A}", nullptr, L"a"), S_OK);
    EXPECT_TRUE(std::filesystem::is_regular_file(nested));
}

// A writer killed half-way leaves its temporary file; the next writer removes it, and only it.
TEST_F(Registry, TemporaryFilesLeftByAKilledWriterAreRemoved)
{
    const std::string cutShort = "Windows Registry Editor Version 5.00\n[HKEY_CLA";
    const std::string whole = "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\K]\n";
    const struct {
        const char* name;
        std::string text;
        bool bRemoved;
    } files[] = {
        {"registry.reg.partial-Ab3dE9", whole, true},  // this version's temporary, any content
        {"registry.reg.Xy12Q9", cutShort, true},       // an earlier version's, cut short
        {"registry.reg.Zz00Aa", "", true},             // killed before it wrote anything
        {"registry.reg.backup", whole, false},         // named like one, but a whole registry
        {"registry.reg.notes1", "my notes", false},    // or not registry text at all
        {"registry.reg.partial-toolong", cutShort, false},
        {"other.reg.partial-Ab3dE9", cutShort, false},  // another registry's
    };
    for (const auto& f : files) std::ofstream(m_registry.Folder() / f.name) << f.text;
    ASSERT_EQ(RegistrySetString(L"CLSID\\{A}", nullptr, L"a"), S_OK);
    for (const auto& f : files)
        EXPECT_EQ(!f.bRemoved, std::filesystem::exists(m_registry.Folder() / f.name)) << f.name;
}

// A transaction holds the lock from its start to its end: another process's change waits for it,
// while the changes made inside it go through (and are written as they are made).
TEST_F(Registry, ATransactionKeepsOtherWritersOutUntilItEnds)
{
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    const std::filesystem::path done = m_registry.Folder() / "child-done";
    std::optional<CRegistryTransaction> transaction(std::in_place);
    ASSERT_EQ(transaction->Status(), ERROR_SUCCESS);
    ASSERT_EQ(RegistrySetString(L"CLSID\\{First}", nullptr, L"1"), S_OK);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        (void)!read(toChild[0], &c, 1);  // started
        const bool bOk = RegistrySetString(L"CLSID\\{Other}", nullptr, L"other") == S_OK;
        std::ofstream(done) << "x";
        _exit(bOk ? 0 : 1);
    }
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    {
        const CRegistryTransaction nested;  // shares the lock: no deadlock
        ASSERT_EQ(RegistrySetString(L"CLSID\\{Second}", nullptr, L"2"), S_OK);
    }
    usleep(300 * 1000);
    EXPECT_FALSE(std::filesystem::exists(done)) << "the other process wrote inside the transaction";
    EXPECT_EQ(m_registry.Text().find("{Other}"), std::string::npos);
    EXPECT_NE(m_registry.Text().find("{Second}"), std::string::npos);
    transaction.reset();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::wstring value;
    EXPECT_EQ(RegistryGetString(L"CLSID\\{Other}", nullptr, &value), S_OK);
    close(toChild[0]);
    close(toChild[1]);
}

TEST(RegistryLocation, TheVariableThenTheDataFolderThenHome)
{
    const char* saved[3] = {getenv("ORVALEN_REGISTRY"), getenv("XDG_DATA_HOME"), getenv("HOME")};
    const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                                 saved[2] ? saved[2] : ""};
    setenv("ORVALEN_REGISTRY", "/tmp/r.reg", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(RegistryFilePath(), "/tmp/r.reg");
    setenv("ORVALEN_REGISTRY", "", 1);
    EXPECT_EQ(RegistryFilePath(), "/data/orvalen/registry.reg");
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(RegistryFilePath(), "/home/u/.local/share/orvalen/registry.reg");
    unsetenv("HOME");
    EXPECT_EQ(RegistryFilePath(), "");
    const char* names[3] = {"ORVALEN_REGISTRY", "XDG_DATA_HOME", "HOME"};
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], keep[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
