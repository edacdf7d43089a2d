#include "filter/filter.h"
#include "layers/orvalen_control.h"
#include "module/module.h"
#include "platform/media/media_types.h"
#include "ui/orvalen_properties.h"

namespace {

// Both pins are described by one media type: any subtype of video.
const AMOVIESETUP_MEDIATYPE kVideoType = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

// The registration describes one input, "Input"; the running filter makes Input0, Input1 ... on
// demand.
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoType},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideoType},
};

}  // namespace

// MERIT_DO_NOT_USE: automatic graph building never inserts the mixer; applications add it by
// class identifier.
const AMOVIESETUP_FILTER g_sudOrvalenFilter = {&CLSID_OrvalenFilter, L"Kestrin Orvalen", MERIT_DO_NOT_USE, 2,
                                               kPins};

const CFactoryTemplate g_Templates[] = {
    {L"Kestrin Orvalen", &CLSID_OrvalenFilter, CFilter::CreateInstance, nullptr, &g_sudOrvalenFilter},
    {L"Orvalen Property Page", &CLSID_OrvalenProperties, COrvalenProperties::CreateInstance, nullptr,
     nullptr},
};

const int g_cTemplates = static_cast<int>(std::size(g_Templates));
