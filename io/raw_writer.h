// CRawWriter: writes the packed frames unchanged, one after another, to a stream (standard
// output for "-"), for piping into another program (ffplay -f rawvideo ...).
#pragma once

#include <cstdio>

#include "io/frame_writer.h"

class CRawWriter final : public CFrameWriter {
public:
    // The stream is not owned: Close flushes it but does not close it.
    CRawWriter(std::FILE* pStream, const VideoFormat& vf, std::string name = "standard output");
    ~CRawWriter() override;

    [[nodiscard]] HRESULT WriteFrame(const BYTE* pFrame, std::size_t cb) override;
    [[nodiscard]] HRESULT Close() override;
    std::string Describe() const override;

private:
    std::FILE* m_pStream;
    VideoFormat m_vf;
    std::string m_strName;
    bool m_bClosed = false;
};
