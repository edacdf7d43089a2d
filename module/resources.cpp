#include "module/module.h"
#include "module/version.h"
#include "ui/page_resources.h"

// The resources found by number through the module handle. The version resource is listed too,
// so that code inside the module can read it as the platform's resource of type RT_VERSION. The
// property page's dialog 101, title string 102 and banner bitmap 104 follow (ui/page_resources.h).
const RESOURCE_ENTRY g_Resources[] = {
    {kRtVersion, 1, g_szVersionResource, g_cbVersionResource},
    {kRtDialog, IDD_ORVALEN_PAGE, g_abOrvalenPageDialog.data(), kcbOrvalenPageDialog},
    {kRtString, IDS_ORVALEN_TITLE, g_szOrvalenTitle, sizeof g_szOrvalenTitle - sizeof(WCHAR)},
    {kRtBitmap, IDB_ORVALEN_BANNER, g_abOrvalenBanner.data(), kcbOrvalenBanner},
};

const UINT g_cResources = static_cast<UINT>(std::size(g_Resources));
