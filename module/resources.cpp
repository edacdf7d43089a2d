#include "module/module.h"
#include "module/version.h"

// The resources found by number through the module handle. The version resource is listed too,
// so that code inside the module can read it as the platform's resource of type RT_VERSION.
const RESOURCE_ENTRY g_Resources[] = {
    {kRtVersion, 1, g_szVersionResource, g_cbVersionResource},
};

const UINT g_cResources = static_cast<UINT>(std::size(g_Resources));
