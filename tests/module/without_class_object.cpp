// A module that lacks DllGetClassObject: what the loader must refuse to create classes from,
// before any of its code runs. Its constructor leaves a mark in the file named by
// ORVALEN_TEST_CONSTRUCTOR_MARK, so that a test sees whether the loader let it run.
#include <cstdio>
#include <cstdlib>

#include "platform/com/hresult.h"

namespace {

[[gnu::constructor]] void LeaveMark()
{
    if (const char* path = std::getenv("ORVALEN_TEST_CONSTRUCTOR_MARK")) {
        if (FILE* f = std::fopen(path, "w")) std::fclose(f);
    }
}

}  // namespace

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow()
{
    return S_OK;
}

extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer()
{
    return S_OK;
}
