// Creation by class identifier through the registry, and the whole life of the module in a host:
// registered with orvalen-regsvr, the mixer created through CoCreateInstance and run in a real
// graph, the module unloaded once nothing of it is alive, unregistered.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "layers/orvalen_control.h"
#include "platform/com/com_runtime.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "platform/media/capture_sink.h"
#include "platform/media/filter_graph.h"
#include "platform/media/test_pattern.h"
#include "tests/platform/com/registry_fixture.h"

namespace {

const std::wstring kFilterServerKey = L"CLSID\\" + GuidToWString(CLSID_OrvalenFilter) + L"\\InprocServer32";

// Runs a command, returning its exit status and what it printed.
int RunCommand(const std::string& command, std::string* pOutput)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    pOutput->clear();
    while (std::fgets(buffer, sizeof(buffer), pipe)) *pOutput += buffer;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ModuleIsMapped()
{
    void* p = dlopen(ORVALEN_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (p) dlclose(p);
    return p != nullptr;
}

class ClassLoader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    HRESULT Create(void** ppv, DWORD dwContext = CLSCTX_INPROC_SERVER)
    {
        return CoCreateInstance(CLSID_OrvalenFilter, nullptr, dwContext, IID_IBaseFilter, ppv);
    }
    CTemporaryRegistry m_registry;
};

TEST_F(ClassLoader, ThreadsCountTheirInitialisation)
{
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    void* p = nullptr;
    EXPECT_EQ(Create(&p), CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

TEST_F(ClassLoader, WhatCannotBeLoadedSaysWhy)
{
    const std::string garbage = (m_registry.Folder() / "garbage.so").string();
    std::ofstream(garbage) << "not a module";
    // A module cut short: the loader would map its missing pages and fault on first use.
    const std::string truncated = (m_registry.Folder() / "truncated.so").string();
    {
        std::ifstream in(ORVALEN_MODULE_PATH, std::ios::binary);
        std::string bytes(20000, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(truncated, std::ios::binary) << bytes;
    }
    // A symbol table whose size in the section headers is far beyond the file.
    const std::string oversized = (m_registry.Folder() / "oversized.so").string();
    {
        std::ifstream in(ORVALEN_TRACED_MODULE_PATH, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Elf64_Ehdr eh{};
        std::memcpy(&eh, bytes.data(), sizeof eh);
        for (std::size_t i = 0; i < eh.e_shnum; ++i) {
            Elf64_Shdr sh{};
            const std::size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
            std::memcpy(&sh, bytes.data() + at, sizeof sh);
            if (sh.sh_type != SHT_DYNSYM) continue;
            sh.sh_size = std::uint64_t{1} << 60;
            std::memcpy(bytes.data() + at, &sh, sizeof sh);
        }
        std::ofstream(oversized, std::ios::binary) << bytes;
    }
    const struct {
        std::string path;
        HRESULT hr;
    } cases[] = {
        {"relative/Orvalen.so", CO_E_DLLNOTFOUND},
        {(m_registry.Folder() / "missing.so").string(), CO_E_DLLNOTFOUND},
        {m_registry.Folder().string(), CO_E_DLLNOTFOUND},  // a folder
        {garbage, CO_E_ERRORINDLL},
        {truncated, CO_E_ERRORINDLL},
        {oversized, CO_E_ERRORINDLL},
        {ORVALEN_NO_CLASS_OBJECT_MODULE_PATH, CO_E_ERRORINDLL},
    };
    // Nothing of a refused file runs: the module without DllGetClassObject has a constructor
    // that leaves a mark.
    const std::filesystem::path mark = m_registry.Folder() / "constructor-ran";
    setenv("ORVALEN_TEST_CONSTRUCTOR_MARK", mark.c_str(), 1);
    void* p = nullptr;
    EXPECT_EQ(Create(&p), REGDB_E_CLASSNOTREG);
    for (const auto& c : cases) {
        ASSERT_EQ(RegistrySetString(kFilterServerKey, nullptr, WideFromUtf8(c.path)), S_OK);
        EXPECT_EQ(Create(&p), c.hr) << c.path;
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_NE(CoLastLoadError().find("exports no DllGetClassObject"), std::string::npos) << CoLastLoadError();
    EXPECT_FALSE(std::filesystem::exists(mark)) << "the refused module's constructor ran";
    unsetenv("ORVALEN_TEST_CONSTRUCTOR_MARK");
    ASSERT_EQ(RegistrySetString(kFilterServerKey, nullptr, L""), S_OK);
    EXPECT_EQ(Create(&p), REGDB_E_CLASSNOTREG);
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 0);
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ClassLoader, AModuleIsToldItIsGoingBeforeItIsUnloaded)
{
    const std::filesystem::path log = m_registry.Folder() / "dllmain.log";
    setenv("ORVALEN_TEST_DLLMAIN_LOG", log.c_str(), 1);
    const CInprocModule* pModule = nullptr;
    ASSERT_EQ(CoLoadInprocModule(ORVALEN_TRACED_MODULE_PATH, &pModule), S_OK);
    EXPECT_EQ(ReadAll(log), "attach\n");
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 0);
    EXPECT_EQ(ReadAll(log), "attach\ndetach\n");
    unsetenv("ORVALEN_TEST_DLLMAIN_LOG");
}

// The path is judged by the file it resolves to: links and ".." lead to one module, loaded once;
// a path through /proc (here the folder the process runs in) is refused.
TEST_F(ClassLoader, AModulePathIsResolvedBeforeItIsChecked)
{
    const std::filesystem::path module = std::filesystem::canonical(ORVALEN_TRACED_MODULE_PATH);
    const std::filesystem::path link = m_registry.Folder() / "link.so";
    std::filesystem::create_symlink(module, link);
    std::filesystem::create_directory(m_registry.Folder() / "sub");
    const std::string dotted = (m_registry.Folder() / "sub" / ".." / "link.so").string();

    const CInprocModule* pByLink = nullptr;
    const CInprocModule* pDotted = nullptr;
    ASSERT_EQ(CoLoadInprocModule(link.string(), &pByLink), S_OK);
    ASSERT_EQ(CoLoadInprocModule(dotted, &pDotted), S_OK);
    EXPECT_EQ(pByLink, pDotted);
    EXPECT_EQ(pByLink->strPath, module.string());
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 1);
    CoFreeUnusedLibraries();

    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(module.parent_path());
    const CInprocModule* pModule = nullptr;
    for (const std::string& path :
         {"/proc/self/cwd/" + module.filename().string(),
          (m_registry.Folder() / "sub" / ".." / ".." / ".." / "proc" / "self" / "cwd" / module.filename())
              .string()}) {
        EXPECT_EQ(CoLoadInprocModule(path, &pModule), E_ACCESSDENIED) << path;
        EXPECT_NE(CoLastLoadError().find("leads through /proc"), std::string::npos) << CoLastLoadError();
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 0);
}

// As ssh refuses key files that others could change: a module or a registry file that another
// user owns, or that a group or every user may write, is refused with the reason.
TEST_F(ClassLoader, FilesThatAnotherUserCouldChangeAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    constexpr uid_t kOtherUser = 54321;
    constexpr gid_t kOtherGroup = 54321;
    const std::filesystem::path folder = m_registry.Folder() / "modules";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0700));
    const struct {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t fileMode;
        mode_t folderMode;
        const char* reason;  // nullptr: accepted
    } cases[] = {
        {"own file", 0, 0, 0755, 0700, nullptr},
        {"another user's file", kOtherUser, 0, 0755, 0700, "belongs to another user"},
        {"writable by every user", 0, 0, 0757, 0700, "writable by every user"},
        {"writable by a shared group", 0, kOtherGroup, 0775, 0700, "writable by the members of its group"},
        {"in a folder every user may write", 0, 0, 0755, 0777, "another user could replace the file"},
        {"in a sticky folder every user may write", 0, 0, 0755, 01777, nullptr},
    };
    for (const auto& c : cases) {
        const std::filesystem::path module = folder / (std::string(c.what) + ".so");
        std::filesystem::copy_file(ORVALEN_TRACED_MODULE_PATH, module);
        ASSERT_EQ(chown(module.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(module.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        const CInprocModule* pModule = nullptr;
        const HRESULT hr = CoLoadInprocModule(module.string(), &pModule);
        if (c.reason == nullptr) {
            EXPECT_EQ(hr, S_OK) << c.what << ": " << CoLastLoadError();
        } else {
            EXPECT_EQ(hr, E_ACCESSDENIED) << c.what;
            EXPECT_NE(CoLastLoadError().find(c.reason), std::string::npos) << CoLastLoadError();
        }
        CoFreeUnusedLibraries();
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    }

    // The registry file itself, whose entries decide what is loaded.
    ASSERT_EQ(RegistrySetString(kFilterServerKey, nullptr, WideFromUtf8(ORVALEN_MODULE_PATH)), S_OK);
    const std::string file = m_registry.File().string();
    const struct {
        uid_t uid;
        mode_t mode;
        const char* reason;
    } registries[] = {{kOtherUser, 0644, "belongs to another user"}, {0, 0646, "writable by every user"}};
    for (const auto& r : registries) {
        ASSERT_EQ(chown(file.c_str(), r.uid, 0), 0);
        ASSERT_EQ(chmod(file.c_str(), r.mode), 0);
        void* p = nullptr;
        EXPECT_EQ(Create(&p), HResultFromWin32(ERROR_ACCESS_DENIED)) << r.reason;
        EXPECT_NE(RegistryLastRefusal().find(r.reason), std::string::npos) << RegistryLastRefusal();
        EXPECT_EQ(RegistrySetString(L"CLSID\\{X}", nullptr, L"x"), HResultFromWin32(ERROR_ACCESS_DENIED));
        ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    std::string output;
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    EXPECT_EQ(RunCommand(std::string(ORVALEN_REGSVR_PATH) + " " + ORVALEN_MODULE_PATH, &output), 1);
    EXPECT_NE(output.find("is writable by every user (mode 0666)"), std::string::npos) << output;
}

TEST_F(ClassLoader, AModuleIsLoadedOnceAndOnlyForInProcessCreation)
{
    ASSERT_EQ(RegistrySetString(kFilterServerKey, nullptr, WideFromUtf8(ORVALEN_MODULE_PATH)), S_OK);
    void* p = nullptr;
    EXPECT_EQ(Create(&p, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
    ComPtr<IBaseFilter> first, second;
    ASSERT_EQ(Create(reinterpret_cast<void**>(first.ReleaseAndGetAddressOf())), S_OK);
    ASSERT_EQ(Create(reinterpret_cast<void**>(second.ReleaseAndGetAddressOf())), S_OK);
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 1);
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 1);  // the filters are alive
    first = nullptr;
    second = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 0);
}

TEST_F(ClassLoader, MalformedRegistryIsReportedNotGuessedAt)
{
    const std::string text = "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\CLSID\n";
    m_registry.Write(text);
    void* p = nullptr;
    EXPECT_EQ(Create(&p), HResultFromWin32(ERROR_BADDB));
    EXPECT_EQ(m_registry.Text(), text);
}

// A solid picture through the mixer made from the registered module.
TEST_F(ClassLoader, RegisterCreateMixUnloadAndUnregister)
{
    ASSERT_FALSE(ModuleIsMapped());
    std::string output;
    const std::string regsvr = std::string(ORVALEN_REGSVR_PATH) + " " + ORVALEN_MODULE_PATH;
    ASSERT_EQ(RunCommand(regsvr, &output), 0) << output;
    EXPECT_EQ(output,
              std::string("registered ") + ORVALEN_MODULE_PATH + " in " + m_registry.File().string() + "\n");
    EXPECT_FALSE(ModuleIsMapped());  // the tool registers in its own process

    {
        ComPtr<IBaseFilter> mixer;
        ASSERT_EQ(Create(reinterpret_cast<void**>(mixer.ReleaseAndGetAddressOf())), S_OK);
        EXPECT_TRUE(ModuleIsMapped());
        ComPtr<IOrvalenControl> control;
        ASSERT_EQ(mixer->QueryInterface(IID_IOrvalenControl,
                                        reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())),
                  S_OK);
        ASSERT_EQ(control->SetBackgroundColor(0x000000), S_OK);

        TestPatternConfig config;
        config.width = 64;
        config.height = 48;
        config.pattern = TestPattern::Solid;
        config.rgbSolid = 0x336699;
        config.nFrameLimit = 3;
        ComPtr<CTestPatternSource> source;
        ASSERT_EQ(CTestPatternSource::Create(config, &source), S_OK);
        ComPtr<CCaptureSink> sink = CCaptureSink::Create();
        ComPtr<CFilterGraph> graph = CFilterGraph::Create();
        ASSERT_EQ(graph->AddFilter(source.Get(), L"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(mixer.Get(), L"Orvalen"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.Get(), L"sink"), S_OK);
        ComPtr<IPin> input, out;
        ASSERT_EQ(mixer->FindPin(L"Input0", input.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(mixer->FindPin(L"Output", out.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(graph->Connect(source->OutputPin(), input.Get()), S_OK);
        ASSERT_EQ(graph->Connect(out.Get(), sink->Pin()), S_OK);
        ASSERT_EQ(graph->Run(), S_OK);
        ASSERT_TRUE(sink->WaitForSamples(1, 10000));
        ASSERT_EQ(graph->Stop(), S_OK);

        const CapturedSample sample = sink->Samples().front();
        ASSERT_EQ(sample.data.size(), 64u * 48u * 4u);
        // Bottom-up RGB32: the bottom rows are far from the logo strip at the top of the picture.
        for (const std::size_t row : {0u, 10u, 20u}) {
            for (const std::size_t x : {0u, 31u, 63u}) {
                const BYTE* px = &sample.data[(row * 64 + x) * 4];
                EXPECT_EQ(px[0], 0x99);
                EXPECT_EQ(px[1], 0x66);
                EXPECT_EQ(px[2], 0x33);
            }
        }
        EXPECT_EQ(CoLoadedModuleCountForTesting(), 1);
    }
    // Everything released: the module goes.
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCountForTesting(), 0);
    EXPECT_FALSE(ModuleIsMapped());

    ASSERT_EQ(RunCommand(std::string(ORVALEN_REGSVR_PATH) + " -u " + ORVALEN_MODULE_PATH, &output), 0)
        << output;
    EXPECT_EQ(output, std::string("unregistered ") + ORVALEN_MODULE_PATH + " from " +
                          m_registry.File().string() + "\n");
    void* p = nullptr;
    EXPECT_EQ(Create(&p), REGDB_E_CLASSNOTREG);
}

TEST(RegSvrTool, UsageErrorsAndFailuresHaveTheirExitCodes)
{
    CTemporaryRegistry registry;
    const std::string tool = ORVALEN_REGSVR_PATH;
    std::string output;
    EXPECT_EQ(RunCommand(tool, &output), 2);
    EXPECT_EQ(RunCommand(tool + " -x " + ORVALEN_MODULE_PATH, &output), 2);
    EXPECT_EQ(RunCommand(tool + " a.so b.so", &output), 2);
    EXPECT_EQ(RunCommand(tool + " --registry", &output), 2);
    EXPECT_EQ(RunCommand(tool + " /nonexistent/Orvalen.so", &output), 1);
    EXPECT_NE(output.find("CO_E_DLLNOTFOUND"), std::string::npos) << output;
    EXPECT_EQ(RunCommand(tool + " " + ORVALEN_NO_CLASS_OBJECT_MODULE_PATH, &output), 1);
    EXPECT_NE(output.find("exports no DllGetClassObject"), std::string::npos) << output;
    EXPECT_EQ(RunCommand(tool + " " + ORVALEN_TRACED_MODULE_PATH, &output), 1);
    EXPECT_NE(output.find("has no DllRegisterServer entry point"), std::string::npos) << output;

    const std::string malformed = "Windows Registry Editor Version 5.00\nrubbish\n";
    registry.Write(malformed);
    EXPECT_EQ(RunCommand(tool + " -s " + ORVALEN_MODULE_PATH, &output), 1);
    EXPECT_NE(output.find("line 2"), std::string::npos) << output;
    EXPECT_EQ(registry.Text(), malformed);
    // A registry that cannot be read or written (here a folder) is named in the failure.
    const std::string folder = (registry.Folder() / "folder.reg").string();
    std::filesystem::create_directory(folder);
    EXPECT_EQ(RunCommand(tool + " --registry " + folder + " " + ORVALEN_MODULE_PATH, &output), 1);
    EXPECT_NE(output.find("the registry file " + folder + " is not a regular file"), std::string::npos)
        << output;
    // A FIFO is refused at once, not waited on for a writer (the test would time out).
    const std::string fifo = (registry.Folder() / "fifo.reg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(RunCommand(tool + " --registry " + fifo + " " + ORVALEN_MODULE_PATH, &output), 1);
    EXPECT_NE(output.find("the registry file " + fifo + " is not a regular file"), std::string::npos)
        << output;

    // A link into a folder that is not there: refused, and no folder is made for it.
    const std::string link = (registry.Folder() / "link.reg").string();
    std::filesystem::create_symlink(registry.Folder() / "gone" / "r.reg", link);
    EXPECT_EQ(RunCommand(tool + " --registry " + link + " " + ORVALEN_MODULE_PATH, &output), 1);
    EXPECT_NE(
        output.find("is a link into " + (registry.Folder() / "gone").string() + ", which does not exist"),
        std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(registry.Folder() / "gone"));

    // --registry names the file; -s says nothing on success.
    const std::string other = (registry.Folder() / "other.reg").string();
    EXPECT_EQ(RunCommand(tool + " -s --registry " + other + " " + ORVALEN_MODULE_PATH, &output), 0);
    EXPECT_EQ(output, "");
    std::ifstream in(other);
    EXPECT_TRUE(in.good());

    EXPECT_EQ(RunCommand(tool + " --version " + ORVALEN_MODULE_PATH, &output), 0);
    EXPECT_NE(output.find("file version 1.3.0.0, product version 1.3.0.0"), std::string::npos) << output;
    EXPECT_NE(output.find("OriginalFilename: Orvalen.dll"), std::string::npos) << output;
    EXPECT_EQ(RunCommand(tool + " --version " + ORVALEN_NO_CLASS_OBJECT_MODULE_PATH, &output), 1);
    // Without a module, the tool's own version.
    EXPECT_EQ(RunCommand(tool + " --version", &output), 0);
    EXPECT_EQ(output.rfind("orvalen-regsvr 1.3.0", 0), 0u) << output;
}

}  // namespace
