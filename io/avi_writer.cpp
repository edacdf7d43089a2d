#include "io/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAvifTrustCkType = 0x800;
constexpr std::uint32_t kAviifKeyframe = 0x10;
constexpr std::uint8_t kIndexOfIndexes = 0x00;
constexpr std::uint8_t kIndexOfChunks = 0x01;
constexpr std::uint32_t kDmlhPayload = 248;    // dwTotalFrames and the reserved words after it
constexpr std::uint32_t kStdIndexHeader = 24;  // ix00 payload before its entries
constexpr std::uint32_t kSuperIndexHeader = 24;

constexpr std::uint32_t FourCC(const char (&s)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

constexpr std::uint32_t kChunkId = FourCC("00db");

void Le16(std::vector<BYTE>& out, std::uint16_t v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}
void Le32(std::vector<BYTE>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void Le64(std::vector<BYTE>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace

HRESULT HResultFromErrno(int error)
{
    switch (error) {
        case 0:
            return E_FAIL;
        case ENOENT:
            return STG_E_FILENOTFOUND;
        case ENOTDIR:
            return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return STG_E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return STG_E_MEDIUMFULL;
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return STG_E_WRITEFAULT;
    }
}

CAviWriter::~CAviWriter()
{
    (void)Close();
}

HRESULT CAviWriter::Open(const std::string& path, const VideoFormat& vf)
{
    if (m_pFile != nullptr || m_bClosed) return Fail(E_UNEXPECTED, "the AVI writer is already in use");
    if (vf.nWidth <= 0 || vf.nHeight <= 0 || (vf.format == PixelLayout::Yuy2 && vf.nWidth % 2 != 0))
        return Fail(E_INVALIDARG, "cannot write a " + DescribeVideoFormat(vf) + " frame to AVI");
    m_vf = vf;
    m_cbPackedStride = PackedStride(vf);
    // DIB rows are padded to whole 32-bit words; YUY2 rows (an even width x 2) never need it.
    m_cbStoredStride = (m_cbPackedStride + 3) & ~std::size_t{3};
    m_cbStoredFrame = m_cbStoredStride * static_cast<std::size_t>(vf.nHeight);
    if (m_cbStoredFrame > (std::size_t{1} << 30))
        return Fail(E_INVALIDARG, "a " + DescribeVideoFormat(vf) + " frame is too large for an AVI chunk");
    m_rowPadding.assign(m_cbStoredStride - m_cbPackedStride, 0);
    // Readers in wide use (FFmpeg among them) ignore the sign of biHeight for BI_BITFIELDS and
    // show such a file upside down, so top-down RGB565 is stored bottom-up: the same pixels,
    // rows in the order every reader understands.
    m_bReverseRows = vf.format == PixelLayout::Rgb565 && vf.bTopDown;
    m_strPath = path;

    m_pFile = std::fopen(path.c_str(), "wb");
    if (m_pFile == nullptr) {
        const int error = errno;
        return Fail(HResultFromErrno(error), "cannot create " + path + ": " + std::strerror(error));
    }
    std::setvbuf(m_pFile, nullptr, _IOFBF, 1 << 20);
    HRESULT hr = WriteHeader();
    if (SUCCEEDED(hr)) hr = BeginSegment();
    if (FAILED(hr)) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        std::remove(path.c_str());
    }
    return hr;
}

bool CAviWriter::Put(const void* p, std::size_t cb)
{
    // An empty run (no row padding) may come with a null pointer, which fwrite must not see.
    return cb == 0 || std::fwrite(p, 1, cb, m_pFile) == cb;
}

std::uint64_t CAviWriter::Tell() const
{
    return static_cast<std::uint64_t>(ftello(m_pFile));
}

bool CAviWriter::PatchAt(std::uint64_t pos, std::uint32_t v)
{
    const off_t here = ftello(m_pFile);
    return fseeko(m_pFile, static_cast<off_t>(pos), SEEK_SET) == 0 && Put32(v) &&
           fseeko(m_pFile, here, SEEK_SET) == 0;
}

HRESULT CAviWriter::IoFailure(const char* what)
{
    const int error = errno;
    return Fail(HResultFromErrno(error), std::string(what) + " " + m_strPath + ": " + std::strerror(error));
}

HRESULT CAviWriter::WriteHeader()
{
    const FrameRate rate = RateFromFrameTime(m_vf.rtFrame);
    const bool bBitfields = m_vf.format == PixelLayout::Rgb565;
    const std::uint32_t cbStrf = 40 + (bBitfields ? 12 : 0);
    const std::uint32_t cbIndx = kSuperIndexHeader + 16 * m_nSuperIndexEntries;
    const std::uint32_t cbStrl = 4 + (8 + 56) + (8 + cbStrf) + (8 + cbIndx);
    const std::uint32_t cbOdml = 4 + 8 + kDmlhPayload;
    const std::uint32_t cbHdrl = 4 + (8 + 56) + (8 + cbStrl) + (8 + cbOdml);
    const auto cbChunk = static_cast<std::uint32_t>(m_cbStoredFrame + 8);
    const auto usPerFrame = static_cast<std::uint32_t>(m_vf.rtFrame / 10);
    const std::uint64_t bytesPerSec = static_cast<std::uint64_t>(m_cbStoredFrame) *
                                      static_cast<std::uint64_t>(rate.num) /
                                      static_cast<std::uint64_t>(rate.den);

    std::vector<BYTE> h;
    auto tag = [&h](const char(&fcc)[5]) { Le32(h, FourCC(fcc)); };
    tag("RIFF");
    Le32(h, 0);  // patched when the segment ends
    tag("AVI ");
    tag("LIST");
    Le32(h, cbHdrl);
    tag("hdrl");

    tag("avih");
    Le32(h, 56);
    Le32(h, usPerFrame);
    Le32(h, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytesPerSec, UINT32_MAX)));
    Le32(h, 0);  // padding granularity
    Le32(h, kAvifHasIndex | kAvifTrustCkType);
    m_posAvihTotalFrames = h.size();
    Le32(h, 0);  // total frames of the first RIFF, patched
    Le32(h, 0);  // initial frames
    Le32(h, 1);  // streams
    Le32(h, cbChunk);
    Le32(h, static_cast<std::uint32_t>(m_vf.nWidth));
    Le32(h, static_cast<std::uint32_t>(m_vf.nHeight));
    for (int i = 0; i < 4; ++i) Le32(h, 0);

    tag("LIST");
    Le32(h, cbStrl);
    tag("strl");
    tag("strh");
    Le32(h, 56);
    tag("vids");
    Le32(h, m_vf.format == PixelLayout::Yuy2 ? FourCC("YUY2") : 0);
    Le32(h, 0);                                     // flags
    Le16(h, 0);                                     // priority
    Le16(h, 0);                                     // language
    Le32(h, 0);                                     // initial frames
    Le32(h, static_cast<std::uint32_t>(rate.den));  // scale
    Le32(h, static_cast<std::uint32_t>(rate.num));  // rate: rate / scale frames per second
    Le32(h, 0);                                     // start
    m_posStrhLength = h.size();
    Le32(h, 0);  // length in frames, patched
    Le32(h, cbChunk);
    Le32(h, 0xFFFFFFFFu);  // quality: default
    Le32(h, 0);            // sample size: frames vary in principle
    Le16(h, 0);
    Le16(h, 0);
    Le16(h, static_cast<std::uint16_t>(std::min(m_vf.nWidth, 32767)));
    Le16(h, static_cast<std::uint16_t>(std::min(m_vf.nHeight, 32767)));

    tag("strf");
    Le32(h, cbStrf);
    Le32(h, 40);
    Le32(h, static_cast<std::uint32_t>(m_vf.nWidth));
    const bool bStoredBottomUp = IsBottomUp(m_vf) || m_bReverseRows || m_vf.format == PixelLayout::Yuy2;
    Le32(h, static_cast<std::uint32_t>(bStoredBottomUp ? m_vf.nHeight : -m_vf.nHeight));
    Le16(h, 1);
    Le16(h, static_cast<std::uint16_t>(BitsPerPixel(m_vf.format)));
    Le32(h, m_vf.format == PixelLayout::Yuy2 ? FourCC("YUY2") : bBitfields ? BI_BITFIELDS : BI_RGB);
    Le32(h, static_cast<std::uint32_t>(m_cbStoredFrame));
    for (int i = 0; i < 4; ++i) Le32(h, 0);  // pels per metre, colours used and important
    if (bBitfields) {
        Le32(h, 0xF800);
        Le32(h, 0x07E0);
        Le32(h, 0x001F);
    }

    tag("indx");
    Le32(h, cbIndx);
    m_posSuperIndex = h.size();
    Le16(h, 4);  // longs per entry
    h.push_back(0);
    h.push_back(kIndexOfIndexes);
    Le32(h, 0);  // entries in use, patched
    Le32(h, kChunkId);
    for (int i = 0; i < 3; ++i) Le32(h, 0);
    h.resize(h.size() + 16 * std::size_t{m_nSuperIndexEntries}, 0);

    tag("LIST");
    Le32(h, cbOdml);
    tag("odml");
    tag("dmlh");
    Le32(h, kDmlhPayload);
    m_posDmlhFrames = h.size();
    h.resize(h.size() + kDmlhPayload, 0);

    m_posRiffSize = 4;
    if (!Put(h.data(), h.size())) return IoFailure("cannot write");
    return S_OK;
}

HRESULT CAviWriter::BeginSegment()
{
    if (!m_superIndex.empty() || m_nFrames > 0) {
        // Every RIFF after the first is an 'AVIX' holding only a movi list.
        m_posRiffSize = Tell() + 4;
        if (!PutFourCC("RIFF") || !Put32(0) || !PutFourCC("AVIX")) return IoFailure("cannot write");
    }
    m_posMoviSize = Tell() + 4;
    if (!PutFourCC("LIST") || !Put32(0)) return IoFailure("cannot write");
    m_posMovi = Tell();
    if (!PutFourCC("movi")) return IoFailure("cannot write");
    m_segmentOffsets.clear();
    return S_OK;
}

HRESULT CAviWriter::EndSegment()
{
    const bool bFirst = m_superIndex.empty();
    if (!m_segmentOffsets.empty()) {
        if (m_superIndex.size() >= m_nSuperIndexEntries)
            return Fail(STG_E_MEDIUMFULL, "the AVI file " + m_strPath + " has reached its largest size");
        const auto n = static_cast<std::uint32_t>(m_segmentOffsets.size());
        std::vector<BYTE> ix;
        Le32(ix, FourCC("ix00"));
        Le32(ix, kStdIndexHeader + 8 * n);
        Le16(ix, 2);
        ix.push_back(0);
        ix.push_back(kIndexOfChunks);
        Le32(ix, n);
        Le32(ix, kChunkId);
        Le64(ix, m_posMovi);
        Le32(ix, 0);
        for (std::uint32_t off : m_segmentOffsets) {
            Le32(ix, off);
            Le32(ix, static_cast<std::uint32_t>(m_cbStoredFrame));  // bit 31 clear: a key frame
        }
        m_superIndex.push_back({Tell(), static_cast<std::uint32_t>(ix.size()), n});
        if (!Put(ix.data(), ix.size())) return IoFailure("cannot write");
    }
    const std::uint64_t posMoviEnd = Tell();
    if (!PatchAt(m_posMoviSize, static_cast<std::uint32_t>(posMoviEnd - m_posMoviSize - 4)))
        return IoFailure("cannot write");
    if (bFirst) {
        m_nFirstSegmentFrames = static_cast<std::uint32_t>(m_nFrames);
        std::vector<BYTE> idx;
        Le32(idx, FourCC("idx1"));
        Le32(idx, static_cast<std::uint32_t>(16 * m_idx1Offsets.size()));
        for (std::uint32_t off : m_idx1Offsets) {
            Le32(idx, kChunkId);
            Le32(idx, kAviifKeyframe);
            Le32(idx, off);
            Le32(idx, static_cast<std::uint32_t>(m_cbStoredFrame));
        }
        if (!Put(idx.data(), idx.size())) return IoFailure("cannot write");
        m_idx1Offsets.clear();
        m_idx1Offsets.shrink_to_fit();
    }
    if (!PatchAt(m_posRiffSize, static_cast<std::uint32_t>(Tell() - m_posRiffSize - 4)))
        return IoFailure("cannot write");
    return S_OK;
}

HRESULT CAviWriter::WriteFrame(const BYTE* pFrame, std::size_t cb)
{
    if (m_pFile == nullptr) return Fail(E_UNEXPECTED, "the AVI writer is not open");
    if (pFrame == nullptr) return Fail(E_POINTER, "no frame data");
    if (cb != PackedFrameBytes(m_vf))
        return Fail(E_INVALIDARG, "a frame of " + std::to_string(cb) + " bytes does not match " +
                                      DescribeVideoFormat(m_vf));
    const std::uint64_t n = m_segmentOffsets.size() + 1;
    const bool bFirst = m_superIndex.empty();
    const std::uint64_t cbIndexes = 8 + kStdIndexHeader + 8 * n + (bFirst ? 8 + 16 * n : 0);
    const std::uint64_t cbAfter = Tell() + 8 + m_cbStoredFrame + cbIndexes - (m_posRiffSize - 4);
    if (!m_segmentOffsets.empty() && cbAfter > m_cbRiffLimit) {
        if (m_superIndex.size() + 2 > m_nSuperIndexEntries)
            return Fail(STG_E_MEDIUMFULL, "the AVI file " + m_strPath + " has reached its largest size");
        HRESULT hr = EndSegment();
        if (SUCCEEDED(hr)) hr = BeginSegment();
        if (FAILED(hr)) return hr;
    }

    const std::uint64_t pos = Tell();
    if (!PutFourCC("00db") || !Put32(static_cast<std::uint32_t>(m_cbStoredFrame)))
        return IoFailure("cannot write");
    if (m_rowPadding.empty() && !m_bReverseRows) {
        if (!Put(pFrame, cb)) return IoFailure("cannot write");
    } else {
        for (int r = 0; r < m_vf.nHeight; ++r) {
            const int row = m_bReverseRows ? m_vf.nHeight - 1 - r : r;
            if (!Put(pFrame + static_cast<std::size_t>(row) * m_cbPackedStride, m_cbPackedStride) ||
                !Put(m_rowPadding.data(), m_rowPadding.size()))
                return IoFailure("cannot write");
        }
    }
    m_segmentOffsets.push_back(static_cast<std::uint32_t>(pos + 8 - m_posMovi));
    if (m_superIndex.empty()) m_idx1Offsets.push_back(static_cast<std::uint32_t>(pos - m_posMovi));
    ++m_nFrames;
    return S_OK;
}

HRESULT CAviWriter::PatchHeader()
{
    const auto total = static_cast<std::uint32_t>(m_nFrames);
    if (!PatchAt(m_posAvihTotalFrames, m_nFirstSegmentFrames) || !PatchAt(m_posStrhLength, total) ||
        !PatchAt(m_posDmlhFrames, total) ||
        !PatchAt(m_posSuperIndex + 4, static_cast<std::uint32_t>(m_superIndex.size())))
        return IoFailure("cannot write");
    std::vector<BYTE> entries;
    for (const SuperIndexEntry& e : m_superIndex) {
        Le64(entries, e.qwOffset);
        Le32(entries, e.dwSize);
        Le32(entries, e.dwDuration);
    }
    if (entries.empty()) return S_OK;
    const off_t here = ftello(m_pFile);
    if (fseeko(m_pFile, static_cast<off_t>(m_posSuperIndex + kSuperIndexHeader), SEEK_SET) != 0 ||
        !Put(entries.data(), entries.size()) || fseeko(m_pFile, here, SEEK_SET) != 0)
        return IoFailure("cannot write");
    return S_OK;
}

HRESULT CAviWriter::Finalise()
{
    HRESULT hr = EndSegment();
    if (SUCCEEDED(hr)) hr = PatchHeader();
    return hr;
}

HRESULT CAviWriter::Close()
{
    if (m_bClosed || m_pFile == nullptr) return m_hrClose;
    m_bClosed = true;
    m_hrClose = Finalise();
    if (std::fclose(m_pFile) != 0 && SUCCEEDED(m_hrClose)) m_hrClose = IoFailure("cannot finish");
    m_pFile = nullptr;
    return m_hrClose;
}
