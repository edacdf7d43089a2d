#include "io/part_joiner.h"

#if ORVALEN_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "io/ffmpeg_util.h"

namespace {

struct InputCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* p) const
    {
        if (p->pb != nullptr) avio_closep(&p->pb);
        avformat_free_context(p);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

HRESULT OpenPart(const std::string& path, Input* pInput, std::string* pError)
{
    AVFormatContext* p = nullptr;
    int err = avformat_open_input(&p, path.c_str(), nullptr, nullptr);
    if (err >= 0) {
        pInput->reset(p);
        err = avformat_find_stream_info(p, nullptr);
    }
    if (err < 0) {
        *pError = "cannot read the part " + path + ": " + AvErrorText(err);
        return HResultFromAvError(err);
    }
    return S_OK;
}

// Whether a part's streams are those of the first part, so that its packets fit the output.
bool SameStreams(const AVFormatContext* a, const AVFormatContext* b)
{
    if (a->nb_streams != b->nb_streams) return false;
    for (unsigned i = 0; i < a->nb_streams; ++i) {
        const AVCodecParameters* x = a->streams[i]->codecpar;
        const AVCodecParameters* y = b->streams[i]->codecpar;
        if (x->codec_type != y->codec_type || x->codec_id != y->codec_id || x->width != y->width ||
            x->height != y->height || x->format != y->format || x->sample_rate != y->sample_rate)
            return false;
        // The output keeps the first part's codec set-up (H.264's parameter sets): the others'
        // packets decode only with the same.
        if (x->extradata_size != y->extradata_size ||
            (x->extradata_size > 0 && std::memcmp(x->extradata, y->extradata, x->extradata_size) != 0))
            return false;
    }
    return true;
}

}  // namespace

HRESULT JoinParts(const std::string& output, const std::vector<std::string>& parts, std::string* pError)
{
    if (parts.empty()) {
        *pError = "no part to join";
        return E_INVALIDARG;
    }
    std::vector<Input> inputs(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const HRESULT hr = OpenPart(parts[i], &inputs[i], pError);
        if (FAILED(hr)) return hr;
        if (i > 0 && !SameStreams(inputs[0].get(), inputs[i].get())) {
            *pError = "the part " + parts[i] + " holds other streams than " + parts[0];
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
    }
    // Written beside the output under a hidden name, renamed once finalised.
    const std::filesystem::path target(output);
    const std::filesystem::path temp =
        target.parent_path() /
        ("." + target.filename().string() + "." + std::to_string(getpid()) + target.extension().string());
    AVFormatContext* pOut = nullptr;
    int err = avformat_alloc_output_context2(&pOut, nullptr, nullptr, output.c_str());
    if (err < 0 || pOut == nullptr) {
        *pError = "cannot write " + output + ": " + AvErrorText(err);
        return E_INVALIDARG;
    }
    Output out(pOut);
    const AVFormatContext* pFirst = inputs[0].get();
    for (unsigned i = 0; i < pFirst->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(pOut, nullptr);
        if (s == nullptr || avcodec_parameters_copy(s->codecpar, pFirst->streams[i]->codecpar) < 0) {
            *pError = "out of memory";
            return E_OUTOFMEMORY;
        }
        // The part's own tag stays in a container of its kind (AVI's for packed YUV); another
        // container picks its own.
        if (std::string(pFirst->iformat->name).find(pOut->oformat->name) == std::string::npos)
            s->codecpar->codec_tag = 0;
        s->time_base = pFirst->streams[i]->time_base;
        s->avg_frame_rate = pFirst->streams[i]->avg_frame_rate;
        s->r_frame_rate = pFirst->streams[i]->r_frame_rate;
    }
    // An MP4 is written as the writer writes one (fragmented, a fragment per key frame, no
    // dates): the parts of a run join into the whole run's file.
    pOut->flags |= AVFMT_FLAG_BITEXACT;
    AVDictionary* pOptions = nullptr;
    if (std::string(pOut->oformat->name) == "mp4")
        av_dict_set(&pOptions, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
    err = avio_open(&pOut->pb, temp.c_str(), AVIO_FLAG_WRITE);
    if (err >= 0) err = avformat_write_header(pOut, &pOptions);
    av_dict_free(&pOptions);
    if (err < 0) {
        *pError = "cannot write " + output + ": " + AvErrorText(err);
        std::filesystem::remove(temp);
        return HResultFromAvError(err);
    }
    // Each stream's next time on the output, in the output stream's time base.
    std::vector<std::int64_t> offsets(pFirst->nb_streams, 0);
    AVPacket* pPacket = av_packet_alloc();
    HRESULT hr = pPacket != nullptr ? S_OK : E_OUTOFMEMORY;
    // Each stream's last packet is held until the next one comes (or the part ends): a packet
    // without a length (fragmented MP4 gives none for ALAC) gets the time to the next one, or to
    // the end of its stream, so that each part's times follow on from the last.
    std::vector<PacketPtr> held;
    for (unsigned i = 0; i < pFirst->nb_streams && SUCCEEDED(hr); ++i) {
        held.emplace_back(av_packet_alloc());
        if (!held.back()) hr = E_OUTOFMEMORY;
    }
    auto writeHeld = [&](unsigned i, std::int64_t next) {
        AVPacket* pHeld = held[i].get();
        if (pHeld->data == nullptr && pHeld->side_data_elems == 0) return 0;
        const std::int64_t at = pHeld->pts != AV_NOPTS_VALUE ? pHeld->pts : pHeld->dts;
        if (pHeld->duration <= 0 && next != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE && next > at)
            pHeld->duration = next - at;
        const int e = av_interleaved_write_frame(pOut, pHeld);
        av_packet_unref(pHeld);
        return e;
    };
    for (std::size_t p = 0; p < inputs.size() && SUCCEEDED(hr); ++p) {
        AVFormatContext* pIn = inputs[p].get();
        std::vector<std::int64_t> ends(offsets);
        std::vector<std::int64_t> firsts(pIn->nb_streams, AV_NOPTS_VALUE);
        while ((err = av_read_frame(pIn, pPacket)) >= 0) {
            const auto i = static_cast<unsigned>(pPacket->stream_index);
            // A packet read short (a part cut off in the middle of one) would join as a damaged
            // picture, and the rest of the part would be missing.
            if ((pPacket->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                *pError = "the part " + parts[p] + " is damaged or cut short";
                hr = VFW_E_INVALID_FILE_FORMAT;
                av_packet_unref(pPacket);
                break;
            }
            AVStream* pOutStream = pOut->streams[i];
            av_packet_rescale_ts(pPacket, pIn->streams[i]->time_base, pOutStream->time_base);
            const std::int64_t start = pPacket->dts != AV_NOPTS_VALUE ? pPacket->dts : pPacket->pts;
            if (firsts[i] == AV_NOPTS_VALUE) {
                firsts[i] = start != AV_NOPTS_VALUE ? start : 0;
                // A part's pictures decode from its first packet on only when that is a key frame.
                if (pIn->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    (pPacket->flags & AV_PKT_FLAG_KEY) == 0) {
                    *pError = "the part " + parts[p] + " does not start on a key frame";
                    hr = VFW_E_TYPE_NOT_ACCEPTED;
                    av_packet_unref(pPacket);
                    break;
                }
            }
            // Counted from the part's own first packet, after the parts before it.
            const std::int64_t shift = offsets[i] - firsts[i];
            if (pPacket->pts != AV_NOPTS_VALUE) pPacket->pts += shift;
            if (pPacket->dts != AV_NOPTS_VALUE) pPacket->dts += shift;
            pPacket->pos = -1;
            err = writeHeld(i, pPacket->pts != AV_NOPTS_VALUE ? pPacket->pts : pPacket->dts);
            av_packet_move_ref(held[i].get(), pPacket);
            if (err < 0) {
                *pError = "cannot write " + output + ": " + AvErrorText(err);
                hr = HResultFromAvError(err);
                break;
            }
        }
        if (SUCCEEDED(hr) && err != AVERROR_EOF) {
            *pError = "cannot read the part " + parts[p] + ": " + AvErrorText(err);
            hr = HResultFromAvError(err);
        }
        // The part's last packets: up to the end of their stream where the part says it.
        for (unsigned i = 0; i < pIn->nb_streams && SUCCEEDED(hr); ++i) {
            AVPacket* pHeld = held[i].get();
            const AVStream* pInStream = pIn->streams[i];
            std::int64_t streamEnd = AV_NOPTS_VALUE;
            if (pInStream->duration != AV_NOPTS_VALUE && firsts[i] != AV_NOPTS_VALUE)
                streamEnd = offsets[i] + av_rescale_q(pInStream->duration, pInStream->time_base,
                                                      pOut->streams[i]->time_base);
            const std::int64_t at = pHeld->pts != AV_NOPTS_VALUE ? pHeld->pts : pHeld->dts;
            if (pHeld->duration <= 0 && streamEnd != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE && streamEnd > at)
                pHeld->duration = streamEnd - at;
            if (at != AV_NOPTS_VALUE)
                ends[i] = std::max(ends[i], at + std::max<std::int64_t>(pHeld->duration, 1));
            err = writeHeld(i, AV_NOPTS_VALUE);
            if (err < 0) {
                *pError = "cannot write " + output + ": " + AvErrorText(err);
                hr = HResultFromAvError(err);
            }
        }
        // A part cut short between two packets reads to its end without a fault: what its
        // header says it lasts (Matroska, AVI) tells.
        for (unsigned i = 0; i < pIn->nb_streams && SUCCEEDED(hr) && pIn->duration != AV_NOPTS_VALUE; ++i) {
            const AVStream* pInStream = pIn->streams[i];
            if (pInStream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || firsts[i] == AV_NOPTS_VALUE ||
                pInStream->avg_frame_rate.num <= 0)
                continue;
            const double read =
                static_cast<double>(ends[i] - offsets[i]) * av_q2d(pOut->streams[i]->time_base);
            const double stated = static_cast<double>(pIn->duration) / AV_TIME_BASE;
            if (stated - read > 1.5 / av_q2d(pInStream->avg_frame_rate)) {
                *pError = "the part " + parts[p] + " is cut short: it holds " + std::to_string(read) +
                          " s of pictures, and says it lasts " + std::to_string(stated) + " s";
                hr = VFW_E_INVALID_FILE_FORMAT;
            }
        }
        offsets = ends;
    }
    av_packet_free(&pPacket);
    if (SUCCEEDED(hr)) {
        err = av_write_trailer(pOut);
        if (err < 0) {
            *pError = "cannot finish " + output + ": " + AvErrorText(err);
            hr = HResultFromAvError(err);
        }
    }
    if (pOut->pb != nullptr) avio_closep(&pOut->pb);
    std::error_code ec;
    if (SUCCEEDED(hr)) std::filesystem::rename(temp, target, ec);
    if (SUCCEEDED(hr) && ec) {
        *pError = "cannot rename the joined file to " + output + ": " + ec.message();
        hr = STG_E_WRITEFAULT;
    }
    if (FAILED(hr)) std::filesystem::remove(temp, ec);
    return hr;
}

#else  // no FFmpeg in this build

HRESULT JoinParts(const std::string&, const std::vector<std::string>&, std::string* pError)
{
    *pError = "this build has no FFmpeg, so it joins no files";
    return E_NOTIMPL;
}

#endif
