#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "io/frame_writer.h"

namespace {

std::string Folder(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process that wrote its number into the lock file, for the message; empty when unknown.
std::string HolderOf(int fd)
{
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return {};
    std::string pid(text, static_cast<std::size_t>(n));
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    for (const char c : pid)
        if (c < '0' || c > '9') return {};
    return pid;
}

std::string BusySentence(const std::string& finalPath, const std::string& holder)
{
    return finalPath + " is being written by another run" +
           (holder.empty() ? "" : " (process " + holder + ")") + "; it was left alone";
}

}  // namespace

std::string LockFileFor(const std::string& finalPath)
{
    const std::filesystem::path path(finalPath);
    return (path.parent_path() / ("." + path.filename().string() + ".lock")).string();
}

HRESULT COutputLock::Acquire(const std::string& finalPath, std::unique_ptr<COutputLock>* ppLock,
                             std::string* pError)
{
    const std::string lockFile = LockFileFor(finalPath);
    const mode_t mask = umask(0);
    umask(mask);
    // A lock file that another run removes between our open and our lock is no lock: taken
    // again until the file locked is the one under the name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666 & ~mask);
        // Another user's lock file (a shared folder) is locked all the same, read-only.
        if (fd < 0 && errno == EACCES) fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int error = errno;
            if (error != EACCES && error != EROFS && error != EPERM) {
                *pError = "cannot create " + finalPath + ": " + std::strerror(error);
                return HResultFromErrno(error);
            }
            // No lock file can be made here: the output itself is locked (when it exists; else
            // creating it fails in the same folder just the same).
            const int fdOut = ::open(finalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fdOut < 0) {
                *pError = "cannot create " + finalPath + ": " + std::strerror(error);
                return HResultFromErrno(error);
            }
            if (flock(fdOut, LOCK_EX | LOCK_NB) != 0) {
                ::close(fdOut);
                *pError = BusySentence(finalPath, "");
                return STG_E_SHAREVIOLATION;
            }
            ppLock->reset(new COutputLock(fdOut, std::string()));
            return S_OK;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const std::string holder = HolderOf(fd);
            ::close(fd);
            if (error == EWOULDBLOCK) {
                *pError = BusySentence(finalPath, holder);
                return STG_E_SHAREVIOLATION;
            }
            *pError = "cannot lock " + finalPath + ": " + std::strerror(error);
            return HResultFromErrno(error);
        }
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && ::lstat(lockFile.c_str(), &named) == 0 && SameFile(held, named)) {
            const std::string pid = std::to_string(getpid()) + "\n";
            if (ftruncate(fd, 0) == 0) (void)pwrite(fd, pid.data(), pid.size(), 0);
            ppLock->reset(new COutputLock(fd, lockFile));
            return S_OK;
        }
        ::close(fd);
    }
    *pError = "cannot lock " + finalPath + ": its lock file keeps changing";
    return STG_E_SHAREVIOLATION;
}

COutputLock::~COutputLock()
{
    // Removed while still held, and only when the name still shows this lock's file, so that a
    // run waiting on it takes a fresh one rather than a file nobody can find.
    struct stat held {
    }, named{};
    if (!m_strLockFile.empty() && fstat(m_fd, &held) == 0 && ::lstat(m_strLockFile.c_str(), &named) == 0 &&
        SameFile(held, named))
        ::unlink(m_strLockFile.c_str());
    ::close(m_fd);
}

bool IsTemporaryOf(const std::string& finalPath, const std::string& name)
{
    const std::filesystem::path path(finalPath);
    const std::string head = "." + path.stem().string() + ".";
    const std::string tail = path.extension().string();
    if (name.size() != head.size() + 6 + tail.size()) return false;
    if (name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + 6; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

int RemoveStaleTemporaries(const std::string& finalPath)
{
    const std::string folder = Folder(finalPath);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryOf(finalPath, name)) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

// ---------------------------------------------------------------------------------------------
// The list of unfinished outputs: fixed slots of plain characters, so that a signal handler can
// walk it. A slot's state says who owns it: a writer filling it, the list, or the abandon.

namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kListed = 2, kAbandoned = 3 };

struct UnfinishedSlot {
    std::atomic<int> state{kFree};
    char temp[PATH_MAX];
    char lock[PATH_MAX];
    char final[PATH_MAX];
};

constexpr int kSlots = 16;
std::array<UnfinishedSlot, kSlots> g_slots;

bool CopyPath(char (&to)[PATH_MAX], const std::string& from)
{
    if (from.size() >= PATH_MAX) return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

void WriteAll(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

CUnfinishedOutput::CUnfinishedOutput(const std::string& tempPath, const std::string& lockPath,
                                     const std::string& finalPath)
{
    static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        UnfinishedSlot& slot = g_slots[i];
        if (!CopyPath(slot.temp, tempPath) || !CopyPath(slot.lock, lockPath) ||
            !CopyPath(slot.final, finalPath)) {
            slot.state.store(kFree);
            return;
        }
        slot.state.store(kListed);
        m_nSlot = i;
        return;
    }
}

CUnfinishedOutput::~CUnfinishedOutput()
{
    (void)Finish();
}

bool CUnfinishedOutput::Finish()
{
    if (m_nSlot < 0) return true;
    UnfinishedSlot& slot = g_slots[m_nSlot];
    m_nSlot = -1;
    int expected = kListed;
    if (slot.state.compare_exchange_strong(expected, kFree)) return true;
    return false;  // abandoned: the slot stays taken, its files gone
}

int AbandonUnfinishedOutputs(int fdMessages, const char* prefix)
{
    int taken = 0;
    for (UnfinishedSlot& slot : g_slots) {
        int expected = kListed;
        if (!slot.state.compare_exchange_strong(expected, kAbandoned)) continue;
        ++taken;
        if (slot.temp[0] != '\0') ::unlink(slot.temp);
        if (slot.lock[0] != '\0') ::unlink(slot.lock);
        WriteAll(fdMessages, prefix);
        if (slot.temp[0] != '\0') {
            WriteAll(fdMessages, "the unfinished ");
            WriteAll(fdMessages, slot.final);
            WriteAll(fdMessages, " was removed\n");
        } else {
            WriteAll(fdMessages, "the partial output is in ");
            WriteAll(fdMessages, slot.final);
            WriteAll(fdMessages, "\n");
        }
    }
    return taken;
}

// ---------------------------------------------------------------------------------------------

namespace {

bool ReadExactly(int fd, std::int64_t at, unsigned char* p, std::size_t cb)
{
    while (cb > 0) {
        const ssize_t n = pread(fd, p, cb, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += n;
        cb -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t BigEndian(const unsigned char* p, int cb)
{
    std::uint64_t v = 0;
    for (int i = 0; i < cb; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

std::int64_t PlayableLengthOfFragmentedMp4(int fd, std::int64_t cbFile)
{
    // Top-level boxes: ftyp, moov, then moof + mdat pairs (and an mfra at the very end). A box
    // whose stated end lies past the file's end was cut short; nothing from it on is kept.
    std::int64_t at = 0;
    std::int64_t playable = 0;
    bool bMoov = false, bMoof = false;
    while (at + 8 <= cbFile) {
        unsigned char head[16];
        if (!ReadExactly(fd, at, head, 8)) break;
        std::uint64_t cb = BigEndian(head, 4);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (cb == 1) {
            if (at + 16 > cbFile || !ReadExactly(fd, at + 8, head + 8, 8)) break;
            cb = BigEndian(head + 8, 8);
        }
        if (cb < 8 || cb > static_cast<std::uint64_t>(cbFile - at)) break;  // size 0 or cut short
        at += static_cast<std::int64_t>(cb);
        if (type == "moov") bMoov = true;
        if (type == "moof") bMoof = bMoov;
        if (type == "mdat" && bMoof) {
            playable = at;
            bMoof = false;
        }
    }
    return playable;
}
