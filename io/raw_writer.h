// CRawWriter: writes the packed frames unchanged, one after another, to a stream (standard
// output for "-"), for piping into another program (ffplay -f rawvideo ...).
#pragma once

#include <cstdio>

#include "io/frame_writer.h"

class CRawWriter final : public CFrameWriter {
public:
    // The stream is not owned and is not closed. Frames are written straight to its descriptor,
    // not through its buffer: a write blocked on a pipe then holds no lock of the C library's
    // that the process's exit would need.
    CRawWriter(std::FILE* pStream, const VideoFormat& vf, std::string name = "standard output");
    ~CRawWriter() override;

    [[nodiscard]] HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override;
    [[nodiscard]] HRESULT Close() override;
    std::string Describe() const override;

private:
    bool WriteAll(const BYTE* p, std::size_t cb);

    std::FILE* m_pStream;
    int m_fd = -1;
    VideoFormat m_vf;
    std::string m_strName;
    bool m_bClosed = false;
};
