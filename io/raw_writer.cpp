#include "io/raw_writer.h"

#include <cerrno>
#include <cstring>

CRawWriter::CRawWriter(std::FILE* pStream, const VideoFormat& vf, std::string name)
    : m_pStream(pStream), m_vf(vf), m_strName(std::move(name))
{
}

CRawWriter::~CRawWriter()
{
    (void)Close();
}

HRESULT CRawWriter::WriteFrame(const BYTE* pFrame, std::size_t cb)
{
    if (m_bClosed || m_pStream == nullptr) return Fail(E_UNEXPECTED, "the raw writer is closed");
    if (pFrame == nullptr) return Fail(E_POINTER, "no frame data");
    if (cb != PackedFrameBytes(m_vf))
        return Fail(E_INVALIDARG, "a frame of " + std::to_string(cb) + " bytes does not match " +
                                      DescribeVideoFormat(m_vf));
    if (std::fwrite(pFrame, 1, cb, m_pStream) != cb) {
        const int error = errno;
        return Fail(HResultFromErrno(error), "cannot write to " + m_strName + ": " + std::strerror(error));
    }
    ++m_nFrames;
    return S_OK;
}

HRESULT CRawWriter::Close()
{
    if (m_bClosed) return S_OK;
    m_bClosed = true;
    if (m_pStream != nullptr && std::fflush(m_pStream) != 0) {
        const int error = errno;
        return Fail(HResultFromErrno(error), "cannot write to " + m_strName + ": " + std::strerror(error));
    }
    return S_OK;
}

std::string CRawWriter::Describe() const
{
    return std::string("raw ") + PixelFormatName(m_vf.format) + " frames";
}
