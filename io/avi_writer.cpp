#include "io/avi_writer.h"

#include <fcntl.h>
#include <unistd.h>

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
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

constexpr std::uint32_t FourCC(const char (&s)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

constexpr std::uint32_t kChunkId = FourCC("00db");
constexpr std::uint32_t kAudioChunkId = FourCC("01wb");
constexpr std::uint16_t kWaveFormatPcm = 1;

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

HRESULT CAviWriter::Open(const std::string& path, const VideoFormat& vf,
                         const std::optional<std::string>& audioPath)
{
    std::unique_ptr<CPcmSource> audio;
    if (audioPath) {
        std::string error;
        const HRESULT hr = OpenPcmSource(*audioPath, &audio, &error);
        if (FAILED(hr)) return Fail(hr, "cannot add the audio of " + *audioPath + ": " + error);
    }
    return Open(path, vf, std::move(audio));
}

HRESULT CAviWriter::Open(const std::string& path, const VideoFormat& vf, std::unique_ptr<CPcmSource> pAudio)
{
    if (m_fd >= 0 || m_bClosed) return Fail(E_UNEXPECTED, "the AVI writer is already in use");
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
    m_pAudio = std::move(pAudio);
    if (m_pAudio && (m_pAudio->Channels() < 1 || m_pAudio->Channels() > 32 || m_pAudio->Rate() < 1))
        return Fail(E_INVALIDARG, "cannot store audio of " + std::to_string(m_pAudio->Channels()) +
                                      " channels at " + std::to_string(m_pAudio->Rate()) + " Hz in AVI");

    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        const int error = errno;
        return Fail(HResultFromErrno(error), "cannot create " + path + ": " + std::strerror(error));
    }
    m_buffer.reserve(kBufferBytes);
    HRESULT hr = WriteHeader();
    if (SUCCEEDED(hr)) hr = BeginSegment();
    if (FAILED(hr)) {
        ::close(m_fd);
        m_fd = -1;
        std::remove(path.c_str());
    }
    return hr;
}

bool CAviWriter::WriteAt(std::uint64_t pos, const BYTE* p, std::size_t cb, std::size_t* pcbDone)
{
    std::size_t done = 0;
    bool bOk = true;
    while (done < cb) {
        std::size_t n = cb - done;
        if (m_cbFileLimit) {
            const std::uint64_t at = pos + done;
            n = at >= *m_cbFileLimit ? 0 : std::min<std::uint64_t>(n, *m_cbFileLimit - at);
            if (n == 0) {
                errno = ENOSPC;
                bOk = false;
                break;
            }
        }
        const ssize_t w = ::pwrite(m_fd, p + done, n, static_cast<off_t>(pos + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            bOk = false;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (pcbDone != nullptr) *pcbDone = done;
    return bOk;
}

bool CAviWriter::FlushBuffer()
{
    std::size_t done = 0;
    const bool bOk = WriteAt(m_posBuffer, m_buffer.data(), m_buffer.size(), &done);
    // What did reach the file is no longer the buffer's: after a failure the file then holds
    // exactly [0, m_posBuffer), which is what recovery works from.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(done));
    m_posBuffer += done;
    return bOk;
}

bool CAviWriter::Put(const void* p, std::size_t cb)
{
    if (cb == 0) return true;  // an empty run (no row padding) may come with a null pointer
    if (m_buffer.size() + cb > kBufferBytes && !FlushBuffer()) return false;
    if (cb >= kBufferBytes) {
        std::size_t done = 0;
        const bool bOk = WriteAt(m_posBuffer, static_cast<const BYTE*>(p), cb, &done);
        m_posBuffer += done;
        return bOk;
    }
    const auto* b = static_cast<const BYTE*>(p);
    m_buffer.insert(m_buffer.end(), b, b + cb);
    return true;
}

std::uint64_t CAviWriter::Tell() const
{
    return m_posBuffer + m_buffer.size();
}

bool CAviWriter::PatchAt(std::uint64_t pos, std::uint32_t v)
{
    BYTE le[4];
    for (int i = 0; i < 4; ++i) le[i] = static_cast<BYTE>(v >> (8 * i));
    return PatchBytesAt(pos, le, 4);
}

bool CAviWriter::PatchBytesAt(std::uint64_t pos, const BYTE* p, std::size_t cb)
{
    if (pos >= m_posBuffer && pos + cb <= Tell()) {
        std::memcpy(m_buffer.data() + (pos - m_posBuffer), p, cb);
        return true;
    }
    return FlushBuffer() && WriteAt(pos, p, cb, nullptr);
}

HRESULT CAviWriter::IoFailure(const char* what)
{
    const int error = errno;
    m_bIoFailed = true;
    return Fail(HResultFromErrno(error), std::string(what) + " " + m_strPath + ": " + std::strerror(error));
}

std::uint32_t CAviWriter::AudioBlock() const
{
    return m_pAudio ? static_cast<std::uint32_t>(m_pAudio->Channels()) * 2 : 1;
}

std::int64_t CAviWriter::AudioSampleAt(std::int64_t nFrame) const
{
    return AudioSampleAtFrame(nFrame, m_vf.rtFrame, m_pAudio->Rate());
}

std::uint64_t CAviWriter::AudioBytesPerFrame() const
{
    if (!m_pAudio) return 0;
    return static_cast<std::uint64_t>(AudioSampleAt(1) + 1) * AudioBlock();
}

HRESULT CAviWriter::WriteHeader()
{
    const FrameRate rate = RateFromFrameTime(m_vf.rtFrame);
    const bool bBitfields = m_vf.format == PixelLayout::Rgb565;
    const std::uint32_t cbStrf = 40 + (bBitfields ? 12 : 0);
    const std::uint32_t cbIndx = kSuperIndexHeader + 16 * m_nSuperIndexEntries;
    const std::uint32_t cbStrl = 4 + (8 + 56) + (8 + cbStrf) + (8 + cbIndx);
    const std::uint32_t cbOdml = 4 + 8 + kDmlhPayload;
    const std::uint64_t cbAudioPerFrame = AudioBytesPerFrame();
    const std::vector<BYTE> audio =
        m_pAudio ? AudioStreamList(static_cast<std::uint32_t>(cbAudioPerFrame)) : std::vector<BYTE>();
    const std::uint32_t cbHdrl = 4 + (8 + 56) + (8 + cbStrl) + (8 + cbOdml) +
                                 (audio.empty() ? 0 : 8 + static_cast<std::uint32_t>(audio.size()));
    const auto cbChunk = static_cast<std::uint32_t>(m_cbStoredFrame + 8);
    const auto usPerFrame = static_cast<std::uint32_t>(m_vf.rtFrame / 10);
    const std::uint64_t bytesPerSec = static_cast<std::uint64_t>(m_cbStoredFrame) *
                                          static_cast<std::uint64_t>(rate.num) /
                                          static_cast<std::uint64_t>(rate.den) +
                                      (m_pAudio ? static_cast<std::uint64_t>(m_pAudio->Rate()) *
                                                      static_cast<std::uint64_t>(m_pAudio->Channels()) * 2
                                                : 0);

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
    Le32(h, 0);                 // total frames of the first RIFF, patched
    Le32(h, 0);                 // initial frames
    Le32(h, m_pAudio ? 2 : 1);  // streams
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

    AppendSuperIndex(h, kChunkId, &m_posSuperIndex);
    if (!audio.empty()) {
        tag("LIST");
        Le32(h, static_cast<std::uint32_t>(audio.size()));
        const std::size_t at = h.size();
        h.insert(h.end(), audio.begin(), audio.end());
        m_posAudioLength += at;
        m_posAudioSuperIndex += at;
    }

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

void CAviWriter::AppendSuperIndex(std::vector<BYTE>& h, std::uint32_t chunkId, std::uint64_t* pPos) const
{
    Le32(h, FourCC("indx"));
    Le32(h, kSuperIndexHeader + 16 * m_nSuperIndexEntries);
    *pPos = h.size();
    Le16(h, 4);  // longs per entry
    h.push_back(0);
    h.push_back(kIndexOfIndexes);
    Le32(h, 0);  // entries in use, patched
    Le32(h, chunkId);
    for (int i = 0; i < 3; ++i) Le32(h, 0);
    h.resize(h.size() + 16 * std::size_t{m_nSuperIndexEntries}, 0);
}

std::vector<BYTE> CAviWriter::AudioStreamList(std::uint32_t cbSuggested)
{
    // PCM: a "sample" of the stream is one block (a sample of every channel), its rate the
    // byte rate over the block size.
    const auto nChannels = static_cast<std::uint16_t>(m_pAudio->Channels());
    const auto nRate = static_cast<std::uint32_t>(m_pAudio->Rate());
    const auto nBlock = static_cast<std::uint16_t>(nChannels * 2);
    std::vector<BYTE> h;
    Le32(h, FourCC("strl"));
    Le32(h, FourCC("strh"));
    Le32(h, 56);
    Le32(h, FourCC("auds"));
    Le32(h, 0);  // handler
    Le32(h, 0);  // flags
    Le16(h, 0);  // priority
    Le16(h, 0);  // language
    Le32(h, 0);  // initial frames
    Le32(h, nBlock);
    Le32(h, nRate * nBlock);
    Le32(h, 0);  // start
    m_posAudioLength = h.size();
    Le32(h, 0);  // length in samples, patched
    Le32(h, cbSuggested);
    Le32(h, 0xFFFFFFFFu);
    Le32(h, nBlock);  // sample size
    for (int i = 0; i < 4; ++i) Le16(h, 0);
    Le32(h, FourCC("strf"));
    Le32(h, 18);
    Le16(h, kWaveFormatPcm);
    Le16(h, nChannels);
    Le32(h, nRate);
    Le32(h, nRate * nBlock);
    Le16(h, nBlock);
    Le16(h, 16);
    Le16(h, 0);  // no extra bytes
    AppendSuperIndex(h, kAudioChunkId, &m_posAudioSuperIndex);
    return h;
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
    m_segmentChunks.clear();
    return S_OK;
}

std::vector<BYTE> CAviWriter::StandardIndex(std::uint32_t chunkId, std::uint32_t* pnEntries) const
{
    std::uint32_t n = 0;
    for (const Chunk& c : m_segmentChunks) n += c.fcc == chunkId ? 1 : 0;
    *pnEntries = n;
    std::vector<BYTE> ix;
    if (n == 0) return ix;
    Le32(ix, chunkId == kChunkId ? FourCC("ix00") : FourCC("ix01"));
    Le32(ix, kStdIndexHeader + 8 * n);
    Le16(ix, 2);
    ix.push_back(0);
    ix.push_back(kIndexOfChunks);
    Le32(ix, n);
    Le32(ix, chunkId);
    Le64(ix, m_posMovi);
    Le32(ix, 0);
    for (const Chunk& c : m_segmentChunks) {
        if (c.fcc != chunkId) continue;
        Le32(ix, c.offset);
        Le32(ix, c.cb);  // bit 31 clear: a key frame
    }
    return ix;
}

HRESULT CAviWriter::EndSegment()
{
    const bool bFirst = m_superIndex.empty();
    if (!m_segmentChunks.empty()) {
        if (m_superIndex.size() >= m_nSuperIndexEntries)
            return Fail(STG_E_MEDIUMFULL, "the AVI file " + m_strPath + " has reached its largest size");
        std::uint32_t nFrames = 0, nAudioChunks = 0;
        const std::vector<BYTE> ix = StandardIndex(kChunkId, &nFrames);
        m_superIndex.push_back({Tell(), static_cast<std::uint32_t>(ix.size()), nFrames});
        if (!Put(ix.data(), ix.size())) return IoFailure("cannot write");
        const std::vector<BYTE> ixAudio = StandardIndex(kAudioChunkId, &nAudioChunks);
        if (nAudioChunks > 0) {
            std::uint32_t nSamples = 0;
            for (const Chunk& c : m_segmentChunks)
                if (c.fcc == kAudioChunkId) nSamples += c.cb / AudioBlock();
            m_audioSuperIndex.push_back({Tell(), static_cast<std::uint32_t>(ixAudio.size()), nSamples});
            if (!Put(ixAudio.data(), ixAudio.size())) return IoFailure("cannot write");
        }
    }
    const std::uint64_t posMoviEnd = Tell();
    if (!PatchAt(m_posMoviSize, static_cast<std::uint32_t>(posMoviEnd - m_posMoviSize - 4)))
        return IoFailure("cannot write");
    if (bFirst) {
        m_nFirstSegmentFrames = static_cast<std::uint32_t>(m_nFrames);
        std::vector<BYTE> idx;
        Le32(idx, FourCC("idx1"));
        Le32(idx, static_cast<std::uint32_t>(16 * m_segmentChunks.size()));
        for (const Chunk& c : m_segmentChunks) {
            Le32(idx, c.fcc);
            Le32(idx, kAviifKeyframe);
            Le32(idx, c.offset - 8);  // the chunk's header
            Le32(idx, c.cb);
        }
        if (!Put(idx.data(), idx.size())) return IoFailure("cannot write");
    }
    if (!PatchAt(m_posRiffSize, static_cast<std::uint32_t>(Tell() - m_posRiffSize - 4)))
        return IoFailure("cannot write");
    return S_OK;
}

HRESULT CAviWriter::WriteFrame(const BYTE* pFrame, std::size_t cb)
{
    if (m_fd < 0 || m_bClosed) return Fail(E_UNEXPECTED, "the AVI writer is not open");
    if (FAILED(m_hrWrite)) return Fail(m_hrWrite, m_strWriteError);
    if (pFrame == nullptr) return Fail(E_POINTER, "no frame data");
    if (cb != PackedFrameBytes(m_vf))
        return Fail(E_INVALIDARG, "a frame of " + std::to_string(cb) + " bytes does not match " +
                                      DescribeVideoFormat(m_vf));
    const HRESULT hr = PutFrame(pFrame, cb);
    if (FAILED(hr) && m_bIoFailed) {
        // The file is left as it is until Close, which finalises it with the frames that made it.
        m_hrWrite = hr;
        m_strWriteError = m_strError;
    }
    return hr;
}

HRESULT CAviWriter::StartAtFrame(std::int64_t nFirst)
{
    if (m_nFrames > 0 || nFirst < 0) return E_UNEXPECTED;
    m_nFirstFrame = nFirst;
    if (!m_pAudio) return S_OK;
    const HRESULT hr = m_pAudio->SkipTo(AudioSampleAt(nFirst));
    if (FAILED(hr)) return Fail(hr, "cannot read the audio: " + m_pAudio->LastError());
    return S_OK;
}

HRESULT CAviWriter::PutFrame(const BYTE* pFrame, std::size_t cb)
{
    // The audio up to the end of this frame goes right after it.
    m_audio.clear();
    if (m_pAudio) {
        const HRESULT hr = m_pAudio->ReadTo(AudioSampleAt(m_nFirstFrame + m_nFrames + 1), &m_audio);
        if (FAILED(hr)) return Fail(hr, "cannot read the audio: " + m_pAudio->LastError());
    }
    const std::uint64_t n = m_segmentChunks.size() + 1 + (m_audio.empty() ? 0 : 1);
    const bool bFirst = m_superIndex.empty();
    const std::uint64_t cbIndexes = 2 * (8 + kStdIndexHeader) + 8 * n + (bFirst ? 8 + 16 * n : 0);
    const std::uint64_t cbAfter = Tell() + 8 + m_cbStoredFrame + (m_audio.empty() ? 0 : 8 + m_audio.size()) +
                                  cbIndexes - (m_posRiffSize - 4);
    if (!m_segmentChunks.empty() && cbAfter > m_cbRiffLimit) {
        if (m_superIndex.size() + 2 > m_nSuperIndexEntries)
            return Fail(STG_E_MEDIUMFULL, "the AVI file " + m_strPath + " has reached its largest size");
        // The frames so far reach the file first, so that a failure while the segments change
        // hands costs no frame.
        if (!FlushBuffer()) return IoFailure("cannot write");
        HRESULT hr = EndSegment();
        if (SUCCEEDED(hr)) hr = BeginSegment();
        if (FAILED(hr)) {
            m_bSegmentsBroken = true;
            return hr;
        }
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
    m_segmentChunks.push_back({kChunkId, static_cast<std::uint32_t>(pos + 8 - m_posMovi),
                               static_cast<std::uint32_t>(m_cbStoredFrame)});
    ++m_nFrames;
    if (!m_audio.empty()) {
        const std::uint64_t posAudio = Tell();
        if (!PutFourCC("01wb") || !Put32(static_cast<std::uint32_t>(m_audio.size())) ||
            !Put(m_audio.data(), m_audio.size()))
            return IoFailure("cannot write");
        m_segmentChunks.push_back({kAudioChunkId, static_cast<std::uint32_t>(posAudio + 8 - m_posMovi),
                                   static_cast<std::uint32_t>(m_audio.size())});
        m_nAudioSamples += static_cast<std::int64_t>(m_audio.size() / AudioBlock());
    }
    return S_OK;
}

HRESULT CAviWriter::PatchHeader()
{
    const auto total = static_cast<std::uint32_t>(m_nFrames);
    if (!PatchAt(m_posAvihTotalFrames, m_nFirstSegmentFrames) || !PatchAt(m_posStrhLength, total) ||
        !PatchAt(m_posDmlhFrames, total))
        return IoFailure("cannot write");
    if (!PatchSuperIndex(m_posSuperIndex, m_superIndex)) return IoFailure("cannot write");
    if (m_pAudio && (!PatchAt(m_posAudioLength, static_cast<std::uint32_t>(m_nAudioSamples)) ||
                     !PatchSuperIndex(m_posAudioSuperIndex, m_audioSuperIndex)))
        return IoFailure("cannot write");
    return S_OK;
}

bool CAviWriter::PatchSuperIndex(std::uint64_t pos, const std::vector<SuperIndexEntry>& index)
{
    if (!PatchAt(pos + 4, static_cast<std::uint32_t>(index.size()))) return false;
    std::vector<BYTE> entries;
    for (const SuperIndexEntry& e : index) {
        Le64(entries, e.qwOffset);
        Le32(entries, e.dwSize);
        Le32(entries, e.dwDuration);
    }
    return entries.empty() || PatchBytesAt(pos + kSuperIndexHeader, entries.data(), entries.size());
}

HRESULT CAviWriter::Finalise()
{
    HRESULT hr = EndSegment();
    if (SUCCEEDED(hr)) hr = PatchHeader();
    if (SUCCEEDED(hr) && !FlushBuffer()) hr = IoFailure("cannot write");
    return hr;
}

bool CAviWriter::CutBackTo(std::size_t nChunks)
{
    // The end of the last chunk kept (or of the segment's start, just after 'movi').
    const std::uint64_t end =
        nChunks == 0 ? m_posMovi + 4
                     : m_posMovi + m_segmentChunks[nChunks - 1].offset + m_segmentChunks[nChunks - 1].cb;
    for (std::size_t i = nChunks; i < m_segmentChunks.size(); ++i) {
        if (m_segmentChunks[i].fcc == kChunkId)
            --m_nFrames;
        else
            m_nAudioSamples -= m_segmentChunks[i].cb / AudioBlock();
    }
    m_segmentChunks.resize(nChunks);
    if (end >= m_posBuffer) {
        // What lies before the end is still in the buffer (the header, when nothing reached
        // the file): it is kept.
        m_buffer.resize(std::min<std::size_t>(m_buffer.size(), end - m_posBuffer));
        return true;
    }
    m_buffer.clear();
    m_posBuffer = end;
    return ::ftruncate(m_fd, static_cast<off_t>(end)) == 0;
}

HRESULT CAviWriter::FinaliseAfterFailure()
{
    if (m_bSegmentsBroken) return Fail(m_hrWrite, m_strWriteError);
    // The file holds [0, m_posBuffer) for sure; chunks that did not reach it whole are dropped.
    (void)FlushBuffer();
    std::size_t nKept = 0;
    while (nKept < m_segmentChunks.size() &&
           m_posMovi + m_segmentChunks[nKept].offset + m_segmentChunks[nKept].cb <= m_posBuffer)
        ++nKept;
    if (!CutBackTo(nKept)) return IoFailure("cannot finish");
    return FinaliseMakingRoom();
}

HRESULT CAviWriter::FinaliseMakingRoom()
{
    // What Finalise changes, to go back to before a failed attempt.
    const std::size_t nSegmentsBefore = m_superIndex.size();
    const std::size_t nAudioSegmentsBefore = m_audioSuperIndex.size();
    HRESULT hrFirst = S_OK;
    std::string errorFirst;
    for (;;) {
        const std::uint64_t posEnd = Tell();
        const HRESULT hr = Finalise();
        if (SUCCEEDED(hr)) return SUCCEEDED(hrFirst) ? S_OK : Fail(hrFirst, errorFirst);
        if (SUCCEEDED(hrFirst)) {
            hrFirst = hr;
            errorFirst = m_strError;
        }
        if (!m_bIoFailed || m_bSegmentsBroken || m_segmentChunks.empty()) return hr;
        // On a full disk the indexes found no room: give up the last chunks, enough of them to
        // free what the indexes take (24 bytes a chunk, and their headers), and try again.
        m_superIndex.resize(nSegmentsBefore);
        m_audioSuperIndex.resize(nAudioSegmentsBefore);
        m_buffer.clear();
        m_posBuffer = std::min(m_posBuffer, posEnd);
        const std::uint64_t cbIndexes = 128 + 24 * m_segmentChunks.size();
        std::size_t nKept = m_segmentChunks.size();
        for (std::uint64_t cbFreed = 0; nKept > 0 && cbFreed < cbIndexes; --nKept)
            cbFreed += m_segmentChunks[nKept - 1].cb + 8;
        if (!CutBackTo(nKept)) return IoFailure("cannot finish");
    }
}

HRESULT CAviWriter::Close()
{
    if (m_bClosed || m_fd < 0) return m_hrClose;
    m_bClosed = true;
    if (SUCCEEDED(m_hrWrite)) {
        m_hrClose = FinaliseMakingRoom();
    } else {
        // A frame failed to write: the file is finalised with the frames that made it, and the
        // write's failure is what Close reports.
        m_hrClose = FinaliseAfterFailure();
        if (SUCCEEDED(m_hrClose)) m_hrClose = Fail(m_hrWrite, m_strWriteError);
    }
    if (::close(m_fd) != 0 && SUCCEEDED(m_hrClose)) m_hrClose = IoFailure("cannot finish");
    m_fd = -1;
    return m_hrClose;
}
