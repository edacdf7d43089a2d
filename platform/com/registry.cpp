#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/com/file_trust.h"
#include "platform/com/registry_testing.h"
#include "platform/com/text.h"

namespace {

constexpr std::wstring_view kClassesRoot = L"HKEY_CLASSES_ROOT";
constexpr std::size_t kMaxFileBytes = 16u << 20;
// A new file is written as "<file>.partial-XXXXXX" beside the file before it is renamed over it.
constexpr const char* kTemporaryInfix = ".partial-";

std::atomic<RegistryWriteFault> s_writeFault{RegistryWriteFault::None};
// The reason of this thread's last ERROR_BADDB. A plain array: a thread_local with a destructor
// would keep a module that reads the registry from being unloaded while the thread lives.
thread_local char t_szParseError[256];
// The reason of this thread's last refusal of the file itself (not a regular file, not to be
// trusted, a folder not to be made through a link); plain for the same reason.
thread_local char t_szRefusal[512];

void SetParseError(const std::string& reason)
{
    std::snprintf(t_szParseError, sizeof(t_szParseError), "%s", reason.c_str());
}

LSTATUS Refuse(LSTATUS status, const std::string& reason)
{
    std::snprintf(t_szRefusal, sizeof(t_szRefusal), "%s", reason.c_str());
    return status;
}

// The lock of this thread's open transaction (CRegistryTransaction): its descriptor, or -1, the
// file it locks, and how deep the transactions are nested. Plain values, as above.
thread_local int t_fdTransactionLock = -1;
thread_local pid_t t_transactionProcess = 0;  // a child forked inside a transaction holds no lock
thread_local int t_nTransactionDepth = 0;
thread_local char t_szTransactionFile[4096];

// Open keys: handle -> full path. Handles are never reused within a process.
std::mutex s_csHandles;
std::unordered_map<std::uintptr_t, std::wstring> s_handles;  // guarded by s_csHandles
std::uintptr_t s_nNextHandle = 0x1000;                       // guarded by s_csHandles

// Closes a descriptor on scope exit.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd)
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

LSTATUS FromErrno(int error, LSTATUS fallback)
{
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        default:
            return fallback;
    }
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p, the last folder private to the user.
LSTATUS MakeDirectories(const std::string& dir)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    if (dir != "/" && dir != ".") {
        if (const LSTATUS status = MakeDirectories(DirectoryOf(dir)); status != ERROR_SUCCESS) return status;
    }
    if (mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST) return FromErrno(errno, ERROR_PATH_NOT_FOUND);
        // Made meanwhile by another process, or a link that leads nowhere (which stays so).
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

// A registry file that is a link (to a file the user keeps elsewhere) is replaced where it really
// lives, so that the link stays; also a link to a file not made yet.
std::string FollowLinks(std::string path)
{
    for (int depth = 0; depth < 16; ++depth) {
        std::error_code ec;
        const std::filesystem::path link(path);
        if (!std::filesystem::is_symlink(link, ec)) break;
        std::filesystem::path target = std::filesystem::read_symlink(link, ec);
        if (ec) break;
        if (target.is_relative()) target = link.parent_path() / target;
        path = target.lexically_normal().string();
    }
    return path;
}

LSTATUS ReadDocument(const std::string& path, CRegistryDocument* pDoc)
{
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    // Opened without waiting, so that a FIFO or a device given as the file is refused at once
    // instead of blocking in open or read.
    CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        if (errno == ENOENT) {
            *pDoc = CRegistryDocument();
            return ERROR_SUCCESS;
        }
        return FromErrno(errno, ERROR_READ_FAULT);
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) return FromErrno(errno, ERROR_READ_FAULT);
    if (!S_ISREG(st.st_mode))
        return Refuse(ERROR_BAD_FILE_TYPE, "the registry file " + path + " is not a regular file");
    // Its entries name the modules that get loaded: a file that another user could change is
    // not read at all.
    if (std::string reason; !IsTrustedFile(FollowLinks(path), st, "the registry file", &reason))
        return Refuse(ERROR_ACCESS_DENIED, reason);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FromErrno(errno, ERROR_READ_FAULT);
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxFileBytes) {
            SetParseError("the file is larger than a registry can be");
            return ERROR_BADDB;
        }
    }
    std::string reason;
    if (!ParseRegistryText(text, pDoc, &reason)) {
        SetParseError(reason);
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

// Writes all of text to fd; the test fault may stop it half-way.
LSTATUS WriteAll(int fd, const std::string& text)
{
    std::size_t limit = text.size();
    const RegistryWriteFault fault = s_writeFault.load();
    if (fault != RegistryWriteFault::None) limit = text.size() / 2;
    for (std::size_t done = 0; done < limit;) {
        const ssize_t n = write(fd, text.data() + done, limit - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FromErrno(errno, ERROR_WRITE_FAULT);
        done += static_cast<std::size_t>(n);
    }
    if (fault == RegistryWriteFault::CrashHalfWay) {
        fsync(fd);
        raise(SIGKILL);
    }
    return fault == RegistryWriteFault::FailHalfWay ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
}

// Replaces the file by text: a temporary file beside it, flushed, renamed over it; the folder is
// flushed too so that the rename itself survives a crash.
LSTATUS WriteDocumentAtomically(const std::string& path, const CRegistryDocument& doc)
{
    const std::string text = FormatRegistryText(doc);
    std::string temp = path + kTemporaryInfix + "XXXXXX";
    CFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0) return FromErrno(errno, ERROR_WRITE_FAULT);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) fchmod(fd.Get(), st.st_mode & 07777);
    LSTATUS status = WriteAll(fd.Get(), text);
    if (status == ERROR_SUCCESS && fsync(fd.Get()) != 0) status = FromErrno(errno, ERROR_WRITE_FAULT);
    if (close(fd.Release()) != 0 && status == ERROR_SUCCESS) status = FromErrno(errno, ERROR_WRITE_FAULT);
    if (status == ERROR_SUCCESS && rename(temp.c_str(), path.c_str()) != 0)
        status = FromErrno(errno, ERROR_WRITE_FAULT);
    if (status != ERROR_SUCCESS) {
        unlink(temp.c_str());
        return status;
    }
    CFd dir(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) fsync(dir.Get());
    return ERROR_SUCCESS;
}

// Whether name is the registry file's name, then infix, then six letters or digits (mkstemp's).
bool IsTemporaryName(const std::string& name, const std::string& file, std::string_view infix)
{
    const std::size_t cchPrefix = file.size() + infix.size();
    return name.size() == cchPrefix + 6 && name.starts_with(file) &&
           std::string_view(name).substr(file.size(), infix.size()) == infix &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(cchPrefix), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Whether a file named as the temporaries of earlier versions ("<file>.XXXXXX") is one that a
// writer killed half-way left: empty, or registry text cut short, which does not parse. Any other
// file of such a name (a copy kept as "registry.reg.backup", say) is the user's and stays.
bool IsCutShortRegistryText(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::uintmax_t cb = std::filesystem::file_size(path, ec);
    if (ec || cb > kMaxFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return false;
    if (text.empty()) return true;
    const std::string_view head(text.data(), std::min(text.size(), kRegistryHeader.size()));
    if (!kRegistryHeader.starts_with(head)) return false;
    CRegistryDocument doc;
    std::string reason;
    return !ParseRegistryText(text, &doc, &reason);
}

// Removes what writers killed half-way left: temporary files of this registry file. Called with
// the lock held; every writer holds it while its temporary file exists, so any found is stale.
void RemoveStaleTemporaries(const std::string& path)
{
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        std::error_code ecEntry;
        if (!it->is_regular_file(ecEntry) || it->is_symlink(ecEntry)) continue;
        if (IsTemporaryName(entry, name, kTemporaryInfix) ||
            (IsTemporaryName(entry, name, ".") && IsCutShortRegistryText(it->path())))
            std::filesystem::remove(it->path(), ecEntry);
    }
}

// The file the calls change: the registry file, or where it leads when it is a link. The folder
// is made when missing, but never through a link: a link that leads into a folder not there yet
// is refused, so that a dangling link cannot make folders elsewhere.
LSTATUS ResolveForWriting(std::string* pPath)
{
    const std::string given = RegistryFilePath();
    if (given.empty()) return ERROR_PATH_NOT_FOUND;
    *pPath = FollowLinks(given);
    // Something there that is not a file is refused before the lock is made beside it.
    struct stat stFile {};
    if (stat(pPath->c_str(), &stFile) == 0 && !S_ISREG(stFile.st_mode))
        return Refuse(ERROR_BAD_FILE_TYPE, "the registry file " + *pPath + " is not a regular file");
    const std::string dir = DirectoryOf(*pPath);
    if (*pPath == given) return MakeDirectories(dir);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Refuse(ERROR_PATH_NOT_FOUND,
                      "the registry file " + given + " is a link to " + *pPath +
                          ", whose folder does not exist (none is made through a link)");
    return ERROR_SUCCESS;
}

// Takes the lock of the file at path (waiting for it), then removes stale temporary files.
LSTATUS Lock(const std::string& path, CFd* pLock)
{
    CFd lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (lock.Get() < 0) return FromErrno(errno, ERROR_WRITE_FAULT);
    struct stat st {};
    if (fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Refuse(ERROR_BAD_FILE_TYPE, "the registry's lock " + path + ".lock is not a regular file");
    while (flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return FromErrno(errno, ERROR_WRITE_FAULT);
    }
    RemoveStaleTemporaries(path);
    pLock->Reset(lock.Release());
    return ERROR_SUCCESS;
}

}  // namespace

CRegistryTransaction::CRegistryTransaction()
{
    if (t_nTransactionDepth++ > 0) return;  // the outer transaction holds the lock
    std::string path;
    m_status = ResolveForWriting(&path);
    if (m_status == ERROR_SUCCESS && path.size() >= sizeof(t_szTransactionFile))
        m_status = ERROR_PATH_NOT_FOUND;
    CFd lock(-1);
    if (m_status == ERROR_SUCCESS) m_status = Lock(path, &lock);
    if (m_status != ERROR_SUCCESS) return;
    std::snprintf(t_szTransactionFile, sizeof(t_szTransactionFile), "%s", path.c_str());
    t_fdTransactionLock = lock.Release();
    t_transactionProcess = getpid();
}

CRegistryTransaction::~CRegistryTransaction()
{
    if (--t_nTransactionDepth > 0 || t_fdTransactionLock < 0) return;
    // Unlocked before it is closed: a child forked meanwhile shares the descriptor, and closing
    // ours alone would leave the lock held by its copy.
    flock(t_fdTransactionLock, LOCK_UN);
    close(t_fdTransactionLock);
    t_fdTransactionLock = -1;
}

LSTATUS RegistryModify(const std::function<LSTATUS(CRegistryDocument&, bool*)>& edit)
{
    std::string path;
    if (const LSTATUS status = ResolveForWriting(&path); status != ERROR_SUCCESS) return status;
    CFd lock(-1);
    // The lock is held already when this thread's transaction is on the same file.
    if (t_fdTransactionLock < 0 || t_transactionProcess != getpid() || path != t_szTransactionFile) {
        if (const LSTATUS status = Lock(path, &lock); status != ERROR_SUCCESS) return status;
    }
    CRegistryDocument doc;
    if (const LSTATUS status = ReadDocument(path, &doc); status != ERROR_SUCCESS) return status;
    bool bChanged = false;
    if (const LSTATUS status = edit(doc, &bChanged); status != ERROR_SUCCESS) return status;
    return bChanged ? WriteDocumentAtomically(path, doc) : ERROR_SUCCESS;
    // A lock of its own goes with its descriptor.
}

LSTATUS RegistryRead(CRegistryDocument* pDoc)
{
    return ReadDocument(RegistryFilePath(), pDoc);
}

namespace {

// The full path of an open key, or nullopt for a handle that is not open.
std::optional<std::wstring> PathOf(HKEY hKey)
{
    if (hKey == HKEY_CLASSES_ROOT) return std::wstring(kClassesRoot);
    std::lock_guard lock(s_csHandles);
    const auto it = s_handles.find(reinterpret_cast<std::uintptr_t>(hKey));
    if (it == s_handles.end()) return std::nullopt;
    return it->second;
}

// base\sub, or nullopt for a malformed sub path (leading, trailing or doubled backslashes).
std::optional<std::wstring> Join(const std::wstring& base, LPCWSTR lpSubKey)
{
    if (lpSubKey == nullptr || *lpSubKey == L'\0') return base;
    const std::wstring_view sub(lpSubKey);
    if (sub.front() == L'\\' || sub.back() == L'\\' || sub.find(L"\\\\") != std::wstring_view::npos)
        return std::nullopt;
    if (!IsStorableRegistryText(sub)) return std::nullopt;
    return base + L"\\" + std::wstring(sub);
}

HKEY NewHandle(std::wstring path)
{
    std::lock_guard lock(s_csHandles);
    const std::uintptr_t handle = s_nNextHandle;
    s_nNextHandle += 0x10;
    s_handles.emplace(handle, std::move(path));
    return reinterpret_cast<HKEY>(handle);
}

bool SameValue(const CRegistryValue& a, const CRegistryValue& b)
{
    return a.dwType == b.dwType && a.strText == b.strText && a.data == b.data && a.strName == b.strName;
}

// The bytes a query hands out for a value: REG_SZ as wide characters with a null.
std::vector<BYTE> QueryBytes(const CRegistryValue& value)
{
    if (value.dwType != REG_SZ) return value.data;
    std::wstring text = value.strText;
    if (!value.data.empty()) {  // given as hex(1): UTF-16LE, maybe with its null
        text.clear();
        for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
            char32_t c = value.data[i] | (value.data[i + 1] << 8);
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < value.data.size()) {
                const char32_t low = value.data[i + 2] | (value.data[i + 3] << 8);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            text += static_cast<wchar_t>(c);
        }
        while (!text.empty() && text.back() == L'\0') text.pop_back();
    }
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

}  // namespace

std::string RegistryFilePath()
{
    if (const char* p = std::getenv("ORVALEN_REGISTRY"); p && *p) return p;
    if (const char* p = std::getenv("XDG_DATA_HOME"); p && *p == '/')
        return std::string(p) + "/orvalen/registry.reg";
    if (const char* p = std::getenv("HOME"); p && *p)
        return std::string(p) + "/.local/share/orvalen/registry.reg";
    return {};
}

std::string RegistryLastParseError()
{
    return t_szParseError;
}

std::string RegistryLastRefusal()
{
    return t_szRefusal;
}

void SetRegistryWriteFaultForTesting(RegistryWriteFault fault)
{
    s_writeFault.store(fault);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/,
                        DWORD /*dwOptions*/, REGSAM /*samDesired*/, void* /*lpSecurityAttributes*/,
                        HKEY* phkResult, DWORD* lpdwDisposition)
{
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    const std::optional<std::wstring> base = PathOf(hKey);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::optional<std::wstring> path = Join(*base, lpSubKey);
    if (!path) return ERROR_INVALID_PARAMETER;
    bool bCreated = false;
    const LSTATUS status = RegistryModify([&](CRegistryDocument& doc, bool* pbChanged) {
        if (!doc.Exists(*base)) return ERROR_KEY_DELETED;
        if (doc.Exists(*path)) return ERROR_SUCCESS;
        doc.Create(*path);
        bCreated = *pbChanged = true;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    *phkResult = NewHandle(*path);
    if (lpdwDisposition) *lpdwDisposition = bCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/,
                      HKEY* phkResult)
{
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    const std::optional<std::wstring> base = PathOf(hKey);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::optional<std::wstring> path = Join(*base, lpSubKey);
    if (!path) return ERROR_INVALID_PARAMETER;
    CRegistryDocument doc;
    if (const LSTATUS status = ReadDocument(RegistryFilePath(), &doc); status != ERROR_SUCCESS) return status;
    if (!doc.Exists(*path)) return ERROR_FILE_NOT_FOUND;
    *phkResult = NewHandle(*path);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    std::lock_guard lock(s_csHandles);
    return s_handles.erase(reinterpret_cast<std::uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                       DWORD cbData)
{
    const std::optional<std::wstring> path = PathOf(hKey);
    if (!path) return ERROR_INVALID_HANDLE;
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    CRegistryValue value;
    value.strName = lpValueName ? lpValueName : L"";
    value.dwType = dwType;
    if (!IsStorableRegistryText(value.strName)) return ERROR_INVALID_PARAMETER;
    if (dwType == REG_SZ) {
        if (cbData % sizeof(wchar_t) != 0) return ERROR_INVALID_PARAMETER;
        value.strText.assign(reinterpret_cast<const wchar_t*>(lpData), cbData / sizeof(wchar_t));
        if (!value.strText.empty() && value.strText.back() == L'\0') value.strText.pop_back();
        if (!IsStorableRegistryText(value.strText)) return ERROR_INVALID_PARAMETER;
    } else {
        if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
        if (cbData) value.data.assign(lpData, lpData + cbData);
    }
    if (path == kClassesRoot) return ERROR_INVALID_PARAMETER;  // the root holds keys only
    return RegistryModify([&](CRegistryDocument& doc, bool* pbChanged) {
        if (!doc.Exists(*path)) return ERROR_KEY_DELETED;
        CRegistryKey& key = doc.Create(*path);
        const CRegistryValue* pOld = CRegistryDocument::FindValue(key, value.strName);
        if (pOld && SameValue(*pOld, value)) return ERROR_SUCCESS;
        CRegistryDocument::SetValue(key, value);
        *pbChanged = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* /*lpReserved*/, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData)
{
    const std::optional<std::wstring> path = PathOf(hKey);
    if (!path) return ERROR_INVALID_HANDLE;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    CRegistryDocument doc;
    if (const LSTATUS status = ReadDocument(RegistryFilePath(), &doc); status != ERROR_SUCCESS) return status;
    if (!doc.Exists(*path)) return ERROR_KEY_DELETED;
    const std::ptrdiff_t i = doc.Find(*path);
    const CRegistryValue* pValue = i < 0
                                       ? nullptr
                                       : CRegistryDocument::FindValue(doc.Keys()[static_cast<std::size_t>(i)],
                                                                      lpValueName ? lpValueName : L"");
    if (pValue == nullptr) return ERROR_FILE_NOT_FOUND;
    const std::vector<BYTE> bytes = QueryBytes(*pValue);
    if (lpType) *lpType = pValue->dwType;
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    const DWORD cbHave = *lpcbData;
    *lpcbData = static_cast<DWORD>(bytes.size());
    if (lpData == nullptr) return ERROR_SUCCESS;
    if (cbHave < bytes.size()) return ERROR_MORE_DATA;
    if (!bytes.empty()) std::memcpy(lpData, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* /*lpReserved*/,
                      LPWSTR /*lpClass*/, DWORD* /*lpcchClass*/, void* /*lpftLastWriteTime*/)
{
    const std::optional<std::wstring> path = PathOf(hKey);
    if (!path) return ERROR_INVALID_HANDLE;
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    CRegistryDocument doc;
    if (const LSTATUS status = ReadDocument(RegistryFilePath(), &doc); status != ERROR_SUCCESS) return status;
    if (!doc.Exists(*path)) return ERROR_KEY_DELETED;
    const std::vector<std::wstring> names = doc.SubkeyNames(*path);
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    const std::wstring& name = names[dwIndex];
    if (*lpcchName <= name.size()) return ERROR_MORE_DATA;
    std::wmemcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    const std::optional<std::wstring> base = PathOf(hKey);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::optional<std::wstring> path = Join(*base, lpSubKey);
    if (!path) return ERROR_INVALID_PARAMETER;
    const bool bKeepKey = lpSubKey == nullptr || *lpSubKey == L'\0';
    return RegistryModify([&](CRegistryDocument& doc, bool* pbChanged) {
        if (!doc.Exists(*path)) return bKeepKey ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        *pbChanged = bKeepKey ? doc.DeleteBelow(*path) : doc.DeleteTree(*path);
        return ERROR_SUCCESS;
    });
}

HRESULT RegistrySetString(const std::wstring& path, LPCWSTR lpValueName, const std::wstring& value)
{
    HKEY hKey = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, &hKey, nullptr);
    if (status != ERROR_SUCCESS) return HResultFromWin32(status);
    status = RegSetValueExW(hKey, lpValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(hKey);
    return HResultFromWin32(status);
}

HRESULT RegistryGetString(const std::wstring& path, LPCWSTR lpValueName, std::wstring* pValue)
{
    HKEY hKey = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &hKey);
    if (status != ERROR_SUCCESS) return HResultFromWin32(status);
    DWORD dwType = 0;
    DWORD cb = 0;
    status = RegQueryValueExW(hKey, lpValueName, nullptr, &dwType, nullptr, &cb);
    std::vector<BYTE> bytes(cb);
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExW(hKey, lpValueName, nullptr, &dwType, bytes.data(), &cb);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) return HResultFromWin32(status);
    if (dwType != REG_SZ || cb < sizeof(wchar_t)) return HResultFromWin32(ERROR_BAD_FORMAT);
    pValue->assign(reinterpret_cast<const wchar_t*>(bytes.data()), cb / sizeof(wchar_t) - 1);
    return S_OK;
}
