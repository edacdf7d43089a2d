// CMediaType, an AM_MEDIA_TYPE that owns its format block and its pUnk reference, and the
// helpers that copy and free bare AM_MEDIA_TYPE structures.
#pragma once

#include <string>

#include "platform/com/hresult.h"
#include "platform/media/media_types.h"

// Frees the format block (CoTaskMemFree) and releases pUnk; the structure is left with no format.
void FreeMediaType(AM_MEDIA_TYPE& mt);

// Frees a structure made by CreateMediaType or handed out by an enumerator (null is allowed).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);

// Deep copy into an uninitialised (or freed) target. E_OUTOFMEMORY when the format block cannot
// be allocated: the target then has the source's fields but no format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// A deep copy allocated with CoTaskMemAlloc, or null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);

class CMediaType : public AM_MEDIA_TYPE {
public:
    // An empty type: GUID_NULL everywhere, fixed-size samples of 1 byte, no format.
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    // Deep copies. When the format block cannot be allocated the copy has none (IsValid still
    // reports the major type; FormatLength() is 0).
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt);
    CMediaType(CMediaType&& rt) noexcept;
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& rt);
    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(CMediaType&& rt) noexcept;

    // Equal major type, subtype, format type and format block bytes.
    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

    // Deep copy; E_OUTOFMEMORY when the format block cannot be allocated (this type is then empty).
    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    BOOL IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG sz);  // 0 means variable-size samples
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    // Replaces the format block with a copy of the given bytes; FALSE when out of memory.
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    // Frees the format block.
    void ResetFormatBuffer();
    // Replaces the format block by a new zero-filled one of the given length (null when out of memory).
    BYTE* AllocFormatBuffer(ULONG length);
    // Grows or shrinks the format block keeping its leading bytes (null when out of memory; the
    // old block then stays).
    BYTE* ReallocFormatBuffer(ULONG length);

    // Sets the type to the empty type without freeing anything (for raw, uninitialised storage).
    void InitMediaType();

    // True when every field this type fixes (non-null major type, subtype, format type) matches
    // pPartial's; GUID_NULL fields of pPartial match anything, and a format block is compared
    // only when pPartial has a format type.
    bool MatchesPartial(const CMediaType* pPartial) const;
    // True when the major type, subtype or format type is GUID_NULL.
    bool IsPartiallySpecified() const;

    // Fixed-size video type helpers used by sources and tests.
    const VIDEOINFOHEADER* VideoInfo() const;
};

// A readable one-line description: "Video RGB32 320x240 (VideoInfo, 88 bytes)".
std::string MediaTypeToString(const AM_MEDIA_TYPE& mt);
// The short name of a known subtype ("RGB32", "YUY2", ...) or its braced GUID.
std::string SubtypeName(const GUID& subtype);
