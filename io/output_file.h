// The file-system side of writing an output file (see OpenFrameWriter in io/frame_writer.h): the
// lock that keeps two runs from writing the same output, the removal of temporary files that
// earlier runs left beside it, the list of outputs still being written (for an exit that cannot
// wait for them to finish), and cutting a fragmented MP4 back to the part that plays.
//
// Temporary files are named ".NAME.XXXXXX.EXT" beside the output NAME.EXT (XXXXXX: six letters
// or digits), the lock file ".NAME.EXT.lock".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/hresult.h"

// An exclusive lock on writing one output, held from before its file is created until it is in
// place: flock on the lock file beside it, which is removed again when the lock is let go. A
// lock left by a killed run holds nothing (the system lets go of a dead process's locks) and is
// taken over. Where no lock file can be made (a folder that the user may not write, holding an
// output the user may), the output itself is locked.
class COutputLock {
public:
    // Takes the lock on the output at finalPath, or fails at once: STG_E_SHAREVIOLATION when
    // another process holds it (*pError names that process when it can), the file error otherwise.
    [[nodiscard]] static HRESULT Acquire(const std::string& finalPath, std::unique_ptr<COutputLock>* ppLock,
                                         std::string* pError);
    ~COutputLock();  // removes the lock file (when it is still this lock's) and lets go
    COutputLock(const COutputLock&) = delete;
    COutputLock& operator=(const COutputLock&) = delete;

    // The lock file's path; empty when the output itself is locked.
    const std::string& LockFile() const { return m_strLockFile; }
    // Forgets the lock file without removing it (it was removed already, see the list below).
    void Disown() { m_strLockFile.clear(); }

private:
    COutputLock(int fd, std::string lockFile) : m_fd(fd), m_strLockFile(std::move(lockFile)) {}
    int m_fd;
    std::string m_strLockFile;
};

// The lock file's name for an output.
std::string LockFileFor(const std::string& finalPath);
// Whether name (a file name without folder) is one of the temporary files of the output
// finalPath (".NAME.XXXXXX.EXT").
bool IsTemporaryOf(const std::string& finalPath, const std::string& name);
// Removes the temporary files of the output finalPath that earlier runs left: only regular
// files of this user that follow the naming above. Call with the output's lock held, which no
// live run writing there lacks. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& finalPath);

// The outputs being written, so that an exit that cannot wait for them (a second Ctrl-C, a
// writer that had to be abandoned) still removes their temporary and lock files. A registered
// output is taken off the list by its writer when it finishes; AbandonUnfinishedOutputs takes
// every one still on it, after which its writer leaves its files alone.
class CUnfinishedOutput {
public:
    // tempPath empty: written in place under finalPath, which is then kept (partial) when
    // abandoned. Paths longer than the system's path limit are not listed.
    CUnfinishedOutput(const std::string& tempPath, const std::string& lockPath, const std::string& finalPath);
    ~CUnfinishedOutput();  // Finish, if not called
    CUnfinishedOutput(const CUnfinishedOutput&) = delete;
    CUnfinishedOutput& operator=(const CUnfinishedOutput&) = delete;
    // Takes the output off the list: true when it was still on it, false when it was abandoned
    // (its temporary and lock files are gone then, and must not be touched).
    bool Finish();

private:
    int m_nSlot = -1;
};

// Removes the temporary and lock files of every output still listed and writes one line per
// output to fdMessages, starting with prefix: "the unfinished NAME was removed", or for one
// written in place "the partial output is in NAME". Only calls that are safe in a signal
// handler are made. Returns how many outputs it took.
int AbandonUnfinishedOutputs(int fdMessages, const char* prefix);

// The length of the part of a fragmented MP4 that plays: up to the end of its last fragment
// (moof and its mdat) that is whole in a file of cbFile bytes, after the header boxes; 0 when
// not one fragment is whole. fd is read from offset 0 on.
std::int64_t PlayableLengthOfFragmentedMp4(int fd, std::int64_t cbFile);
