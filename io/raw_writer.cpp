#include "io/raw_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

CRawWriter::CRawWriter(std::FILE* pStream, const VideoFormat& vf, std::string name)
    : m_pStream(pStream), m_vf(vf), m_strName(std::move(name))
{
    // Frames go to the descriptor, after whatever the stream holds already.
    if (m_pStream != nullptr) {
        (void)std::fflush(m_pStream);
        m_fd = fileno(m_pStream);
    }
}

bool CRawWriter::WriteAll(const BYTE* p, std::size_t cb)
{
    while (cb > 0) {
        const ssize_t n = ::write(m_fd, p, cb);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        cb -= static_cast<std::size_t>(n);
    }
    return true;
}

CRawWriter::~CRawWriter()
{
    (void)Close();
}

HRESULT CRawWriter::WriteFrame(const BYTE* pFrame, std::size_t cb)
{
    if (m_bClosed || m_fd < 0) return Fail(E_UNEXPECTED, "the raw writer is closed");
    if (pFrame == nullptr) return Fail(E_POINTER, "no frame data");
    if (cb != PackedFrameBytes(m_vf))
        return Fail(E_INVALIDARG, "a frame of " + std::to_string(cb) + " bytes does not match " +
                                      DescribeVideoFormat(m_vf));
    if (!WriteAll(pFrame, cb)) {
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
    return S_OK;
}

std::string CRawWriter::Describe() const
{
    return std::string("raw ") + PixelFormatName(m_vf.format) + " frames";
}
