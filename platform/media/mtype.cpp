#include "platform/media/mtype.h"

#include <cstdio>
#include <cstring>

#include "platform/com/memory.h"

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    if (pmtTarget == nullptr || pmtSource == nullptr) return E_POINTER;
    if (pmtTarget == pmtSource) return S_OK;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (pmtTarget->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
            pmtTarget->pUnk = nullptr;  // no reference was taken
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    if (pSrc == nullptr) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{}
{
    InitMediaType();
}

CMediaType::CMediaType(const GUID* type) : CMediaType()
{
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : CMediaType()
{
    const HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt) : CMediaType()
{
    (void)CopyMediaType(this, &rt);
}

CMediaType::CMediaType(CMediaType&& rt) noexcept : AM_MEDIA_TYPE(rt)
{
    rt.pbFormat = nullptr;
    rt.cbFormat = 0;
    rt.pUnk = nullptr;
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt)
{
    (void)Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt)
{
    (void)Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& rt) noexcept
{
    if (this != &rt) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE&>(*this) = rt;
        rt.pbFormat = nullptr;
        rt.cbFormat = 0;
        rt.pUnk = nullptr;
    }
    return *this;
}

HRESULT CMediaType::Set(const CMediaType& rt)
{
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt)
{
    if (&rt == this) return S_OK;
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr)) {
        InitMediaType();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool CMediaType::operator==(const CMediaType& rt) const
{
    if (!IsEqualGUID(majortype, rt.majortype) || !IsEqualGUID(subtype, rt.subtype) ||
        !IsEqualGUID(formattype, rt.formattype) || cbFormat != rt.cbFormat)
        return false;
    return cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

void CMediaType::SetSampleSize(ULONG sz)
{
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length)
{
    BYTE* p = AllocFormatBuffer(length);
    if (p == nullptr && length != 0) return FALSE;
    if (length != 0) std::memcpy(p, pFormat, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (cbFormat == length) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (p == nullptr) return nullptr;
    std::memset(p, 0, length);
    ResetFormatBuffer();
    pbFormat = p;
    cbFormat = length;
    return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    if (length == cbFormat) return pbFormat;
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (p == nullptr) return nullptr;
    std::memset(p, 0, length);
    if (pbFormat != nullptr) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

void CMediaType::InitMediaType()
{
    static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

bool CMediaType::MatchesPartial(const CMediaType* pPartial) const
{
    if (!IsEqualGUID(pPartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, pPartial->majortype))
        return false;
    if (!IsEqualGUID(pPartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, pPartial->subtype)) return false;
    if (!IsEqualGUID(pPartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, pPartial->formattype)) return false;
        if (cbFormat != pPartial->cbFormat) return false;
        if (cbFormat != 0 && std::memcmp(pbFormat, pPartial->pbFormat, cbFormat) != 0) return false;
    }
    return true;
}

bool CMediaType::IsPartiallySpecified() const
{
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
           IsEqualGUID(formattype, GUID_NULL);
}

const VIDEOINFOHEADER* CMediaType::VideoInfo() const
{
    if (!IsEqualGUID(formattype, FORMAT_VideoInfo) || cbFormat < sizeof(VIDEOINFOHEADER) ||
        pbFormat == nullptr)
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(pbFormat);
}

std::string SubtypeName(const GUID& subtype)
{
    struct Name {
        const GUID* guid;
        const char* name;
    };
    static const Name kNames[] = {
        {&MEDIASUBTYPE_RGB32, "RGB32"},   {&MEDIASUBTYPE_ARGB32, "ARGB32"}, {&MEDIASUBTYPE_RGB24, "RGB24"}, {&MEDIASUBTYPE_RGB565, "RGB565"},
        {&MEDIASUBTYPE_RGB555, "RGB555"}, {&MEDIASUBTYPE_YUY2, "YUY2"},   {&MEDIASUBTYPE_NULL, "none"},
    };
    for (const Name& n : kNames)
        if (IsEqualGUID(*n.guid, subtype)) return n.name;
    return GuidToString(subtype);
}

std::string MediaTypeToString(const AM_MEDIA_TYPE& mt)
{
    std::string major = IsEqualGUID(mt.majortype, MEDIATYPE_Video)   ? "Video"
                        : IsEqualGUID(mt.majortype, MEDIATYPE_Audio) ? "Audio"
                        : IsEqualGUID(mt.majortype, GUID_NULL)       ? "(any)"
                                                                     : GuidToString(mt.majortype);
    std::string text = major + " " + SubtypeName(mt.subtype);
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER) &&
        mt.pbFormat != nullptr) {
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, mt.pbFormat, sizeof vih);
        char buf[96];
        std::snprintf(buf, sizeof buf, " %dx%d %u bpp, %.3f fps (VideoInfo, %u bytes)",
                      static_cast<int>(vih.bmiHeader.biWidth), static_cast<int>(vih.bmiHeader.biHeight),
                      static_cast<unsigned>(vih.bmiHeader.biBitCount),
                      vih.AvgTimePerFrame > 0
                          ? static_cast<double>(UNITS) / static_cast<double>(vih.AvgTimePerFrame)
                          : 0.0,
                      static_cast<unsigned>(mt.cbFormat));
        text += buf;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2)) {
        text += " (VideoInfo2, " + std::to_string(mt.cbFormat) + " bytes)";
    } else if (mt.cbFormat != 0) {
        text += " (" + GuidToString(mt.formattype) + ", " + std::to_string(mt.cbFormat) + " bytes)";
    }
    return text;
}
