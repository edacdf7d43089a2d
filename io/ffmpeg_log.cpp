#include "io/ffmpeg_log.h"

#if ORVALEN_HAVE_FFMPEG
extern "C" {
#include <libavutil/log.h>
}

void SetFFmpegLogging(bool bVerbose)
{
    av_log_set_level(bVerbose ? AV_LOG_WARNING : AV_LOG_QUIET);
}
#else
void SetFFmpegLogging(bool) {}
#endif
