// orvalen-regsvr: registers or unregisters an in-process module, or shows its version.
//
//   orvalen-regsvr [-u] [-s] [--registry FILE] MODULE
//   orvalen-regsvr --version MODULE
//
// The module is loaded by path, its DllRegisterServer (or, with -u, DllUnregisterServer) is
// called, and the result is said in one sentence. Exit status: 0 on success, 1 when the module
// cannot be loaded or its routine fails, 2 for a usage error.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_runtime.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "platform/win/version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: orvalen-regsvr [-u] [-s] [--registry FILE] MODULE\n"
    "       orvalen-regsvr --version [MODULE]\n"
    "\n"
    "Registers the classes of an in-process module (for instance Orvalen.so) in the registry, so\n"
    "that programs can create them by class identifier.\n"
    "\n"
    "  -u               unregister instead\n"
    "  -s               say nothing on success (failures are still reported)\n"
    "  --registry FILE  use this registry file (default: $ORVALEN_REGISTRY, else\n"
    "                   $XDG_DATA_HOME/orvalen/registry.reg or ~/.local/share/orvalen/registry.reg)\n"
    "  --version        print the module's version resource without loading it; without a\n"
    "                   module, this tool's own version\n"
    "  -h, --help       show this text\n";

struct Options {
    bool bUnregister = false;
    bool bSilent = false;
    bool bVersion = false;
    std::optional<std::string> registry;
    std::string module;
};

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "orvalen-regsvr: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// Parses the command line; returns an exit code to stop with, or nullopt to go on.
std::optional<int> Parse(int argc, char** argv, Options* o)
{
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (arg == "-u") {
            o->bUnregister = true;
        } else if (arg == "-s") {
            o->bSilent = true;
        } else if (arg == "--version") {
            o->bVersion = true;
        } else if (arg == "--registry" || arg.starts_with("--registry=")) {
            std::string value;
            if (arg == "--registry") {
                if (++i >= argc) return Usage("--registry needs a file");
                value = argv[i];
            } else {
                value = arg.substr(11);
            }
            if (value.empty()) return Usage("--registry needs a file");
            o->registry = value;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) modules.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg.front() == '-') {
            return Usage("unknown option " + arg);
        } else {
            modules.push_back(arg);
        }
    }
    if (o->bVersion && modules.empty() && !o->bUnregister && !o->registry) {
        std::printf("orvalen-regsvr %s\n", ORVALEN_VERSION);
        return kExitOk;
    }
    if (modules.size() != 1) return Usage(modules.empty() ? "no module given" : "more than one module given");
    if (o->bVersion && (o->bUnregister || o->registry))
        return Usage("--version reads the module only; it takes no -u or --registry");
    std::error_code ec;
    o->module = std::filesystem::absolute(modules.front(), ec).lexically_normal().string();
    if (ec) o->module = modules.front();
    return std::nullopt;
}

int PrintVersion(const std::string& module)
{
    const std::wstring path = WideFromUtf8(module);
    const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<std::byte> block(cb);
    if (cb == 0 || !GetFileVersionInfoW(path.c_str(), 0, cb, block.data())) {
        const DWORD error = GetLastError();
        const char* why = error == ERROR_FILE_NOT_FOUND ? "no such file"
                          : error == ERROR_RESOURCE_TYPE_NOT_FOUND
                              ? "the module carries no version resource"
                              : "the file is not a module with a readable version";
        std::fprintf(stderr, "orvalen-regsvr: %s: %s: %s\n", module.c_str(), why,
                     HResultName(HResultFromWin32(error)).c_str());
        return kExitFailure;
    }
    void* p = nullptr;
    UINT n = 0;
    if (VerQueryValueW(block.data(), L"\\", &p, &n)) {
        const auto* pFixed = static_cast<const VS_FIXEDFILEINFO*>(p);
        std::printf("%s\nfile version %u.%u.%u.%u, product version %u.%u.%u.%u\n", module.c_str(),
                    pFixed->dwFileVersionMS >> 16, pFixed->dwFileVersionMS & 0xFFFF,
                    pFixed->dwFileVersionLS >> 16, pFixed->dwFileVersionLS & 0xFFFF,
                    pFixed->dwProductVersionMS >> 16, pFixed->dwProductVersionMS & 0xFFFF,
                    pFixed->dwProductVersionLS >> 16, pFixed->dwProductVersionLS & 0xFFFF);
    }
    wchar_t translation[16] = L"040904b0";
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &n) && n == 4) {
        const auto* pWords = static_cast<const WORD*>(p);
        std::swprintf(translation, 16, L"%04x%04x", pWords[0], pWords[1]);
    }
    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\") + translation + L"\\" + name;
        if (VerQueryValueW(block.data(), query.c_str(), &p, &n))
            std::printf("%s: %s\n", Utf8FromWide(name).c_str(),
                        Utf8FromWide(static_cast<const wchar_t*>(p)).c_str());
    }
    return kExitOk;
}

// The folder a symbolic link at path leads into, when the link leads into a folder that does not
// exist (the registry makes no folder through a link); empty otherwise.
std::string DanglingLinkFolder(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return {};
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return {};
    if (target.is_relative()) target = std::filesystem::path(path).parent_path() / target;
    const std::filesystem::path folder = target.lexically_normal().parent_path();
    return std::filesystem::is_directory(folder, ec) ? std::string() : folder.string();
}

int Register(const Options& o)
{
    const char* routine = o.bUnregister ? "DllUnregisterServer" : "DllRegisterServer";
    const CInprocModule* pModule = nullptr;
    HRESULT hr = CoLoadInprocModule(o.module, &pModule);
    if (FAILED(hr)) {
        std::fprintf(stderr, "orvalen-regsvr: cannot load %s: %s: %s\n", o.module.c_str(),
                     CoLastLoadError().c_str(), HResultName(hr).c_str());
        return kExitFailure;
    }
    const auto pfn = o.bUnregister ? pModule->pfnDllUnregisterServer : pModule->pfnDllRegisterServer;
    if (pfn == nullptr) {
        std::fprintf(stderr, "orvalen-regsvr: %s has no %s entry point: %s\n", o.module.c_str(), routine,
                     HResultName(HResultFromWin32(ERROR_PROC_NOT_FOUND)).c_str());
        CoFreeUnusedLibraries();
        return kExitFailure;
    }
    hr = pfn();
    CoFreeUnusedLibraries();
    const std::string registry = RegistryFilePath();
    if (FAILED(hr)) {
        // The module's own copy of the registry code failed; reading the file here again tells why.
        CRegistryDocument doc;
        const LSTATUS read = RegistryRead(&doc);
        if ((read == ERROR_ACCESS_DENIED || read == ERROR_BAD_FILE_TYPE) && !RegistryLastRefusal().empty())
            std::fprintf(stderr, "orvalen-regsvr: %s of %s failed: %s: %s\n", routine, o.module.c_str(),
                         RegistryLastRefusal().c_str(), HResultName(hr).c_str());
        else if (hr == HResultFromWin32(ERROR_BADDB) && read == ERROR_BADDB)
            std::fprintf(stderr,
                         "orvalen-regsvr: %s of %s failed: %s (the registry file %s is malformed, %s, and "
                         "was left as it is)\n",
                         routine, o.module.c_str(), HResultName(hr).c_str(), registry.c_str(),
                         RegistryLastParseError().c_str());
        else if (const std::string link = DanglingLinkFolder(registry);
                 hr == HResultFromWin32(ERROR_PATH_NOT_FOUND) && !link.empty())
            std::fprintf(
                stderr,
                "orvalen-regsvr: %s of %s failed: the registry file %s is a link into %s, which does "
                "not exist (no folder is made through a link): %s\n",
                routine, o.module.c_str(), registry.c_str(), link.c_str(), HResultName(hr).c_str());
        else  // what registration does is read and write the registry: say which file
            std::fprintf(stderr, "orvalen-regsvr: %s of %s failed on the registry file %s: %s\n", routine,
                         o.module.c_str(), registry.c_str(), HResultName(hr).c_str());
        return kExitFailure;
    }
    if (!o.bSilent)
        std::printf("%s %s %s %s\n", o.bUnregister ? "unregistered" : "registered", o.module.c_str(),
                    o.bUnregister ? "from" : "in", registry.c_str());
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (const std::optional<int> stop = Parse(argc, argv, &o)) return *stop;
    if (o.bVersion) return PrintVersion(o.module);
    if (o.registry) {
        std::error_code ec;
        const std::string file = std::filesystem::absolute(*o.registry, ec).lexically_normal().string();
        setenv("ORVALEN_REGISTRY", ec ? o.registry->c_str() : file.c_str(), 1);
    }
    return Register(o);
}
