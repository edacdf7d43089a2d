// Whether a file that decides what code a process runs (the registry file, a module) may be
// trusted, checked the way ssh checks its key files: the file must belong to the user running the
// process or to root, and no other user may be able to change it. That is, the file and the
// folder it is in are each:
//   - owned by the process's effective user or by root;
//   - not writable by others;
//   - not writable by their group, unless that group is the owner's private group (the owner's
//     primary group, listing no members), as the usual one-group-per-user scheme makes them;
// a folder that others may write is accepted when it has the sticky bit (as /tmp), since others
// cannot then replace a file in it that they do not own.
//
// Threads: any.
#pragma once

#include <sys/stat.h>

#include <string>

// Whether the file at path (whose fstat is st) and its folder pass the checks above. On failure
// *pReason says why in a sentence naming what ("the registry file /x/r.reg is writable by other
// users (mode 0666)").
[[nodiscard]] bool IsTrustedFile(const std::string& path, const struct stat& st, const std::string& what,
                                 std::string* pReason);
