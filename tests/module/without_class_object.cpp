// A module that lacks DllGetClassObject: what the loader must refuse to create classes from.
#include "platform/com/hresult.h"

extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow()
{
    return S_OK;
}
