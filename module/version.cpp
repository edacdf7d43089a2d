// The module's version resource (the format is described in platform/win/version.h). It sits in a
// section of its own so that it can be read from the file; "used" keeps it although no code reads
// it by name.
#include "module/version.h"

#include "module/module.h"

// NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays)
[[gnu::used, gnu::section(ORVALEN_VERSION_SECTION)]] const char g_szVersionResource[] =
    "ORVALEN-VERSIONINFO 1\n"
    "FILEVERSION=1.3.0.0\n"
    "PRODUCTVERSION=1.3.0.0\n"
    "FILEOS=VOS__WINDOWS32\n"
    "FILETYPE=VFT_DLL\n"
    "\\VarFileInfo\\Translation=040904b0\n"
    "\\StringFileInfo\\040904b0\\CompanyName=Kestrin Media Works\n"
    "\\StringFileInfo\\040904b0\\FileDescription=Orvalen Filter\n"
    "\\StringFileInfo\\040904b0\\FileVersion=1.3\n"
    "\\StringFileInfo\\040904b0\\InternalName=Orvalen Filter\n"
    "\\StringFileInfo\\040904b0\\LegalCopyright=Copyright (C) Kestrin Media Works. All rights reserved.\n"
    "\\StringFileInfo\\040904b0\\OriginalFilename=Orvalen.dll\n"
    "\\StringFileInfo\\040904b0\\ProductName=Orvalen Filter\n"
    "\\StringFileInfo\\040904b0\\ProductVersion=1.3\n";

const DWORD g_cbVersionResource = sizeof(g_szVersionResource) - 1;
