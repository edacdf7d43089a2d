// Registration of a module's classes: what DllRegisterServer and DllUnregisterServer do with the
// module's factory table (platform/media/class_factory.h).
//
// AMovieDllRegisterServer2(TRUE), in this order:
//   1. for each table entry, in one change of the registry: HKEY_CLASSES_ROOT\CLSID\{clsid} with the
//      entry's name as default value, its InprocServer32 subkey with the module's full path as
//      default value and "ThreadingModel"="Both". A registry failure ends registration with that
//      error; the keys of earlier entries stay.
//   2. for each entry with a setup record, through the filter mapper (CLSID_FilterMapper2): the
//      filter is unregistered (the result is not looked at) and registered in the default category
//      with its name, merit and pins. A mapper that cannot be created fails registration here,
//      after step 1.
//   The result is that of the mapper step. Registration is not transactional: the class keys of
//   step 1 stay when the mapper fails.
// AMovieDllRegisterServer2(FALSE): each setup record is unregistered from the mapper (a filter
// that is not registered counts as success); only when that succeeded is each entry's
// CLSID\{clsid} key deleted with everything below it (a missing key counts as deleted). S_OK.
//
// Each sequence runs under one hold of the registry's lock (CRegistryTransaction), so that
// registrations and unregistrations of several processes at once follow one another whole; each
// step is still written as it is made, so a failure or a crash part-way leaves what was written.
//
// The module's path is that of the module handle kept by the entry routine (g_hInst), or, before
// the entry routine ran, of the module holding this code. COM is initialised and uninitialised on
// the calling thread around the work.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/types.h"

[[nodiscard]] HRESULT AMovieDllRegisterServer2(BOOL bRegister);
