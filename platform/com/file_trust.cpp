#include "platform/com/file_trust.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

std::string Mode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether gid is the private group of user uid: the user's primary group, with no members listed.
bool IsPrivateGroupOf(gid_t gid, uid_t uid)
{
    long cbBuffer = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(cbBuffer > 0 ? static_cast<std::size_t>(cbBuffer) : 16384);
    passwd pw{};
    passwd* pPw = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &pPw) != 0 || pPw == nullptr || pw.pw_gid != gid)
        return false;
    cbBuffer = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> groupBuffer(cbBuffer > 0 ? static_cast<std::size_t>(cbBuffer) : 16384);
    group gr{};
    group* pGr = nullptr;
    if (getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &pGr) != 0 || pGr == nullptr)
        return false;
    return gr.gr_mem == nullptr || gr.gr_mem[0] == nullptr;
}

bool IsTrusted(const std::string& name, const struct stat& st, bool bFolder, std::string* pReason)
{
    const uid_t self = geteuid();
    if (st.st_uid != self && st.st_uid != 0) {
        *pReason = name + " belongs to another user (uid " + std::to_string(st.st_uid) + "; only uid " +
                   std::to_string(self) + " or root is trusted)";
        return false;
    }
    const bool bSticky = bFolder && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !bSticky) {
        *pReason = name + " is writable by every user (mode " + Mode(st.st_mode) + ")";
        return false;
    }
    if ((st.st_mode & S_IWGRP) != 0 && !bSticky && !IsPrivateGroupOf(st.st_gid, st.st_uid)) {
        *pReason = name + " is writable by the members of its group (gid " + std::to_string(st.st_gid) +
                   ", mode " + Mode(st.st_mode) + ")";
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsTrustedFile(const std::string& path, const struct stat& st, const std::string& what,
                   std::string* pReason)
{
    if (!IsTrusted(what + " " + path, st, false, pReason)) return false;
    const std::string folder = FolderOf(path);
    struct stat stFolder {};
    if (stat(folder.c_str(), &stFolder) != 0) {
        *pReason = "the folder of " + what + " " + path + " cannot be examined";
        return false;
    }
    if (!IsTrusted("the folder " + folder + " of " + what + " " + path, stFolder, true, pReason)) {
        *pReason += ": another user could replace the file";
        return false;
    }
    return true;
}
