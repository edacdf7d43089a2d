// The registry: the platform's calls over HKEY_CLASSES_ROOT, stored in a .reg text file
// (platform/com/registry_file.h gives the form).
//
// Where: the file named by the environment variable ORVALEN_REGISTRY when it is set and not
// empty; else $XDG_DATA_HOME/orvalen/registry.reg (when XDG_DATA_HOME is an absolute path), else
// $HOME/.local/share/orvalen/registry.reg. A missing file is an empty registry; the first write
// creates it and its folder. Tests always point ORVALEN_REGISTRY at a temporary folder.
//
// Every call reads the file afresh, so that several processes share one registry. A call that
// changes it does so under an advisory lock (flock on "<file>.lock" beside it) held across the
// whole read-modify-write, and writes the new text to a temporary file in the same folder
// ("<file>.partial-XXXXXX"), flushes it to disk, renames it over the old one and flushes the
// folder: a crash at any moment leaves the old or the new file, never a part of one, and two
// processes changing the registry at once both see their changes kept. Temporary files that a
// writer killed half-way left behind are removed by the next one to take the lock (also those of
// earlier versions, "<file>.XXXXXX", when they are empty or hold registry text cut short). Several
// changes that must reach others as one sequence (a module's registration) are made inside a
// CRegistryTransaction, which holds the lock from the first to the last. Reads take no lock; they
// see one whole file or the other. A registry file that is a symbolic link is written where the
// link points, the link staying; no folder is ever made through a link.
//
// A file that cannot be parsed is never written over: every call fails with ERROR_BADDB and the
// file stays as it was (RegistryLastParseError says why). A file that is not a regular file (a
// FIFO, a device, a folder) is refused at once with ERROR_BAD_FILE_TYPE, and one that another
// user owns or may change (platform/com/file_trust.h) with ERROR_ACCESS_DENIED, since its entries
// decide which modules are loaded; RegistryLastRefusal says why.
//
// Results are the platform's Win32 codes (LSTATUS): ERROR_SUCCESS; ERROR_FILE_NOT_FOUND for a
// missing key or value; ERROR_INVALID_HANDLE for a key that is not open; ERROR_INVALID_PARAMETER
// for a bad argument; ERROR_MORE_DATA when a buffer is too small (the size needed is written);
// ERROR_NO_MORE_ITEMS at the end of an enumeration; ERROR_KEY_DELETED when an open key was deleted
// meanwhile; ERROR_BADDB for a malformed file; ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND,
// ERROR_DISK_FULL or ERROR_WRITE_FAULT when the file cannot be read or written. HResultFromWin32
// turns them into HRESULTs.
//
// Threads: any. Open-key handles are process-wide and may be used and closed from any thread.
#pragma once

#include <functional>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/registry_file.h"
#include "platform/com/types.h"
#include "platform/com/win32_errors.h"

// A registry call's result: one of the ERROR_ codes (unsigned here, as the codes are).
using LSTATUS = DWORD;
using REGSAM = DWORD;
struct HKEY__;
using HKEY = HKEY__*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The file the calls use now (see above); empty when neither ORVALEN_REGISTRY nor a home folder
// is known, in which case every call fails with ERROR_PATH_NOT_FOUND.
std::string RegistryFilePath();
// The reason the last ERROR_BADDB of this thread was given ("line 7: ...").
std::string RegistryLastParseError();
// The sentence saying why the file itself was last refused on this thread (ERROR_BAD_FILE_TYPE,
// ERROR_ACCESS_DENIED, or ERROR_PATH_NOT_FOUND for a link into a missing folder); empty if never.
std::string RegistryLastRefusal();

// Opens subkey lpSubKey of hKey (HKEY_CLASSES_ROOT or an open key), creating it and every missing
// key above it. lpSubKey may be empty or null: hKey itself is opened again. *lpdwDisposition, when
// given, says REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The access mask is not checked.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, void* lpSecurityAttributes, HKEY* phkResult,
                        DWORD* lpdwDisposition);
// Opens an existing subkey; ERROR_FILE_NOT_FOUND when there is none.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
LSTATUS RegCloseKey(HKEY hKey);

// Writes a value of the key (null or empty name: the default value). REG_SZ data is wide
// characters, with or without the terminating null (cbData counts bytes); the text may hold no
// control character but the tab (ERROR_INVALID_PARAMETER), since the file could not hold it.
// REG_DWORD data is four bytes. Other types are kept as bytes.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// Reads a value: its type into *lpType and its bytes into lpData (REG_SZ as wide characters with
// a terminating null) when the buffer of *lpcbData bytes holds them; the size needed goes to
// *lpcbData in any case. lpData null asks for the size only. ERROR_MORE_DATA when it is too small.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);
// The name of the dwIndex-th subkey (in file order) into lpName, *lpcchName characters with the
// null; *lpcchName becomes the length without the null. ERROR_NO_MORE_ITEMS past the last one,
// ERROR_MORE_DATA when the buffer is too small.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved,
                      LPWSTR lpClass, DWORD* lpcchClass, void* lpftLastWriteTime);
// Deletes subkey lpSubKey of hKey with everything below it (null or empty: everything below hKey,
// the key itself staying). ERROR_FILE_NOT_FOUND when the subkey does not exist.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// One read-modify-write of the whole registry under the lock, for a caller that writes several
// keys at once (a filter's mapper record): edit changes the document (paths in it are full,
// "HKEY_CLASSES_ROOT\\CLSID\\..."), sets *pbChanged when it did, and returns ERROR_SUCCESS to have
// the change written, all of it or (on any failure) none of it. Any other result is returned and
// nothing is written.
LSTATUS RegistryModify(const std::function<LSTATUS(CRegistryDocument& doc, bool* pbChanged)>& edit);
// The document as it stands, read without the lock.
LSTATUS RegistryRead(CRegistryDocument* pDoc);

// Holds the registry's lock from construction to destruction, so that the changes this thread
// makes meanwhile reach other processes as one sequence: no other process or thread changes the
// registry in between (their changes wait). Each change is still written to the file as it is
// made, so what was written before a failure, or before the process died, stays. Transactions
// nest: an inner one shares the outer one's lock. Status() is ERROR_SUCCESS when the lock is held;
// otherwise each change takes the lock itself and fails as it would have.
class CRegistryTransaction {
public:
    CRegistryTransaction();
    ~CRegistryTransaction();
    CRegistryTransaction(const CRegistryTransaction&) = delete;
    CRegistryTransaction& operator=(const CRegistryTransaction&) = delete;
    [[nodiscard]] LSTATUS Status() const { return m_status; }

private:
    LSTATUS m_status = ERROR_SUCCESS;
};

// Convenience over the calls above, for the registration code and the tools: sets the string
// value lpValueName (null: default) of HKEY_CLASSES_ROOT\path, creating the key; reads one.
[[nodiscard]] HRESULT RegistrySetString(const std::wstring& path, LPCWSTR lpValueName,
                                        const std::wstring& value);
[[nodiscard]] HRESULT RegistryGetString(const std::wstring& path, LPCWSTR lpValueName, std::wstring* pValue);
