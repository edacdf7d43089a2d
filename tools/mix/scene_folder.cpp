#include "tools/mix/scene_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace orvalen_mix {
namespace {

constexpr const char* kExtension = ".json";

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Writes all of text; false with errno set on a failure.
bool WriteAll(int fd, const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool SceneFileName(const std::string& name, std::string* pFile, std::string* pError)
{
    const std::string where = "save " + name + ": ";
    if (name.empty()) {
        *pError = "save: expected save NAME, a scene name for the scene folder";
        return false;
    }
    if (name.size() > CSceneFolder::kMaxName) {
        *pError = "save: a scene name has at most " + std::to_string(CSceneFolder::kMaxName) + " characters";
        return false;
    }
    for (const char c : name)
        if (!IsNameCharacter(c)) {
            *pError = where +
                      "a scene name is a plain name of letters, digits, '-', '_' and '.', not a path (the "
                      "scene goes into the scene folder)";
            return false;
        }
    if (name[0] == '.' || name.find("..") != std::string::npos) {
        *pError = where + "a scene name cannot start with a dot or hold \"..\"";
        return false;
    }
    *pFile = EndsWith(name, kExtension) ? name : name + kExtension;
    return true;
}

CSceneFolder::~CSceneFolder()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool CSceneFolder::Open(const std::string& path, std::string* pError)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *pError = "--scene-folder " + path + ": cannot be opened as a folder: " + std::strerror(errno);
        return false;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_path = path;
    return true;
}

bool CSceneFolder::Save(const std::string& name, const std::string& text, std::string* pFile,
                        std::string* pError) const
{
    std::string file;
    if (!SceneFileName(name, &file, pError)) return false;
    const std::string where = "save " + name + ": ";
    if (m_fd < 0) {
        *pError = where + "no scene folder is open";
        return false;
    }
    struct stat st {};
    if (::fstatat(m_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        *pError = where + file + " in the scene folder is " +
                  (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a file") + ", which is not replaced";
        return false;
    }
    // A name of its own for each attempt: never one that exists, never a link (O_EXCL).
    static std::atomic<unsigned> s_nAttempt{0};
    std::string temporary;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temporary =
            "." + file + "." + std::to_string(::getpid()) + "." + std::to_string(s_nAttempt++) + ".tmp";
        fd = ::openat(m_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *pError = where + "cannot write into the scene folder " + m_path + ": " + std::strerror(errno);
        return false;
    }
    // fsync and close report a disk that filled after the writes were taken.
    const bool bWritten = WriteAll(fd, text) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    const bool bClosed = ::close(fd) == 0;
    const int closeErrno = errno;
    if (!bWritten || !bClosed) {
        (void)::unlinkat(m_fd, temporary.c_str(), 0);
        *pError = where + "cannot write " + file + " in " + m_path + ": " +
                  std::strerror(!bWritten ? writeErrno : closeErrno) + "; nothing was saved";
        return false;
    }
    if (::renameat(m_fd, temporary.c_str(), m_fd, file.c_str()) != 0) {
        const int renameErrno = errno;
        (void)::unlinkat(m_fd, temporary.c_str(), 0);
        *pError = where + "cannot put " + file + " in place in " + m_path + ": " + std::strerror(renameErrno);
        return false;
    }
    // The rename itself reaches the disk with the folder's own flush.
    (void)::fsync(m_fd);
    *pFile = file;
    return true;
}

}  // namespace orvalen_mix
