// CAviWriter: writes uncompressed video into an AVI file with the OpenDML extension.
//
// The file holds one video stream in the writer's exact format: RGB32 and RGB24 as BI_RGB,
// RGB565 as BI_BITFIELDS with the masks F800/07E0/001F, YUY2 with the fourcc 'YUY2'; RGB
// bottom-up or top-down (negative biHeight) as the format says. RGB rows are padded in the file
// to a multiple of 4 bytes, as DIB rows must be; the frames given to WriteFrame are packed.
// Top-down RGB565 is the one exception to "as the format says": it is stored bottom-up, because
// common readers ignore the sign of the height for BI_BITFIELDS.
//
// Layout: RIFF 'AVI ' (hdrl with avih, strl = strh/strf/indx, odml/dmlh; movi; idx1), followed
// by as many RIFF 'AVIX' (movi) as the data needs, each RIFF kept under about 1 GiB. Every movi
// ends with an 'ix00' standard index of its frames, and the 'indx' super index in the header
// points at all of them, so that readers find every frame of a file larger than the 32-bit
// sizes of plain AVI allow; the first RIFF also carries a classic idx1 for old readers. With
// audio, a second stream of 16-bit PCM ('01wb' chunks, one after each frame with the samples up
// to that frame's end, with 'ix01' indexes and a super index of its own) keeps the input's
// audio in step with the pictures.
//
// Failures: when a frame cannot be written (a full disk), WriteFrame reports it and refuses
// later frames; Close then finalises the file with the frames that reached it whole (the
// header's counts and the indexes cover exactly those), giving up the last few when the indexes
// find no room otherwise, and returns the write's failure. A failure while a new RIFF begins is
// the one case that leaves the file as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/frame_writer.h"
#include "io/pcm_source.h"

class CAviWriter final : public CFrameWriter {
public:
    CAviWriter() = default;
    ~CAviWriter() override;
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Creates (or truncates) the file and writes a provisional header. E_INVALIDARG for a format
    // with a zero size, an odd YUY2 width or a frame too large for a RIFF chunk.
    // With audioPath, the file also holds that file's audio as PCM (see CPcmSource).
    [[nodiscard]] HRESULT Open(const std::string& path, const VideoFormat& vf,
                               const std::optional<std::string>& audioPath = std::nullopt);
    // The same with the audio given as a source (null: none).
    [[nodiscard]] HRESULT Open(const std::string& path, const VideoFormat& vf,
                               std::unique_ptr<CPcmSource> pAudio);

    [[nodiscard]] HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override;
    [[nodiscard]] HRESULT Close() override;
    // The audio starts at the sample of the stream's frame nFirst: the samples before it are
    // read and dropped, and each frame's audio ends where that frame of the whole stream ends.
    [[nodiscard]] HRESULT StartAtFrame(std::int64_t nFirst) override;
    std::string Describe() const override { return "uncompressed AVI"; }

    // Bytes of one frame as stored (rows padded to 4 bytes for RGB).
    std::size_t StoredFrameBytes() const { return m_cbStoredFrame; }

    // Starts a new RIFF once the current one would grow beyond cb bytes (1 GiB by default), so
    // that a test can see several RIFFs without writing gigabytes. Call before Open.
    void SetRiffLimitForTesting(std::uint64_t cb) { m_cbRiffLimit = cb; }
    // Number of 'indx' entries reserved in the header (one per RIFF). Call before Open.
    void SetSuperIndexSizeForTesting(std::uint32_t n) { m_nSuperIndexEntries = n; }
    // The file cannot grow beyond cb bytes: writes past that fail as on a full disk (ENOSPC).
    void SetFileLimitForTesting(std::uint64_t cb) { m_cbFileLimit = cb; }

private:
    struct SuperIndexEntry {
        std::uint64_t qwOffset;    // file position of the segment's ix00 chunk
        std::uint32_t dwSize;      // size of that chunk, header included
        std::uint32_t dwDuration;  // frames in the segment
    };

    HRESULT PutFrame(const BYTE* pFrame, std::size_t cb);
    HRESULT WriteHeader();
    void AppendSuperIndex(std::vector<BYTE>& h, std::uint32_t chunkId, std::uint64_t* pPos) const;
    std::vector<BYTE> AudioStreamList(std::uint32_t cbSuggested);
    std::vector<BYTE> StandardIndex(std::uint32_t chunkId, std::uint32_t* pnEntries) const;
    bool PatchSuperIndex(std::uint64_t pos, const std::vector<SuperIndexEntry>& index);
    std::uint32_t AudioBlock() const;
    std::int64_t AudioSampleAt(std::int64_t nFrame) const;
    std::uint64_t AudioBytesPerFrame() const;
    HRESULT BeginSegment();
    HRESULT EndSegment();
    HRESULT Finalise();
    HRESULT PatchHeader();

    HRESULT FinaliseAfterFailure();
    HRESULT FinaliseMakingRoom();
    bool CutBackTo(std::size_t nChunks);

    // Output goes through m_buffer at m_posBuffer; the file holds [0, m_posBuffer) for sure.
    bool WriteAt(std::uint64_t pos, const BYTE* p, std::size_t cb, std::size_t* pcbDone);
    bool FlushBuffer();
    bool PatchBytesAt(std::uint64_t pos, const BYTE* p, std::size_t cb);
    bool Put(const void* p, std::size_t cb);
    bool Put32(std::uint32_t v) { return Put(&v, 4); }
    bool PutFourCC(const char* fcc) { return Put(fcc, 4); }
    bool PatchAt(std::uint64_t pos, std::uint32_t v);
    std::uint64_t Tell() const;
    HRESULT IoFailure(const char* what);

    int m_fd = -1;
    std::vector<BYTE> m_buffer;
    std::uint64_t m_posBuffer = 0;
    std::string m_strPath;
    VideoFormat m_vf;
    std::size_t m_cbPackedStride = 0;
    std::size_t m_cbStoredStride = 0;
    std::size_t m_cbStoredFrame = 0;
    std::vector<BYTE> m_rowPadding;  // the zero bytes that pad each stored row
    bool m_bReverseRows = false;     // top-down RGB565, stored bottom-up

    std::uint64_t m_cbRiffLimit = std::uint64_t{1} << 30;
    std::uint32_t m_nSuperIndexEntries = 2048;

    // Positions of the fields patched when the file is finalised.
    std::uint64_t m_posAvihTotalFrames = 0;
    std::uint64_t m_posStrhLength = 0;
    std::uint64_t m_posSuperIndex = 0;
    std::uint64_t m_posDmlhFrames = 0;

    // The segment (RIFF) being written.
    std::uint64_t m_posRiffSize = 0;  // position of the RIFF size field
    std::uint64_t m_posMoviSize = 0;  // position of the movi LIST size field
    std::uint64_t m_posMovi = 0;      // position of the 'movi' fourcc (base of idx1 offsets)
    struct Chunk {
        std::uint32_t fcc;     // '00db' (a frame) or '01wb' (audio)
        std::uint32_t offset;  // of the chunk's data, relative to m_posMovi
        std::uint32_t cb;      // bytes of data
    };
    std::vector<Chunk> m_segmentChunks;  // in file order; the first segment's make idx1
    std::uint32_t m_nFirstSegmentFrames = 0;
    std::vector<SuperIndexEntry> m_superIndex;

    // The audio stream, when there is one: 16-bit PCM, a chunk after each frame holding the
    // samples up to that frame's end.
    std::unique_ptr<CPcmSource> m_pAudio;
    std::vector<BYTE> m_audio;  // the chunk being written
    std::int64_t m_nAudioSamples = 0;
    std::int64_t m_nFirstFrame = 0;  // StartAtFrame: the stream's frame the file starts with
    std::uint64_t m_posAudioLength = 0;
    std::uint64_t m_posAudioSuperIndex = 0;
    std::vector<SuperIndexEntry> m_audioSuperIndex;

    std::optional<std::uint64_t> m_cbFileLimit;  // see SetFileLimitForTesting

    HRESULT m_hrWrite = S_OK;  // the failure that ended writing frames
    std::string m_strWriteError;
    bool m_bIoFailed = false;        // a write or truncation of the file failed
    bool m_bSegmentsBroken = false;  // a failure while starting a new RIFF: no recovery
    bool m_bClosed = false;
    HRESULT m_hrClose = S_OK;
};
