// JoinParts: joins files rendered as consecutive parts of one run (orvalen-mix --segment) into
// one file without decoding them: the packets of each part's streams are copied in order, each
// part's times moved on by the length of the parts before it. The parts must hold the same
// streams (codec, format, size, rate, the codec's set-up), as parts of one run do; each must
// start on a key frame (uncompressed AVI and FFV1 frames always do; an .mp4 part of orvalen-mix
// starts on one), and a part that is damaged or cut short (a packet read short, or fewer
// pictures than its header says) is refused. An MP4 is written fragmented, as CFFmpegWriter
// writes one. The output is written under a hidden name beside it and renamed into place once
// finalised.
//
// In a build without FFmpeg, E_NOTIMPL.
#pragma once

#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

// S_OK with the joined file at output; on failure *pError holds one sentence naming the part.
[[nodiscard]] HRESULT JoinParts(const std::string& output, const std::vector<std::string>& parts,
                                std::string* pError);
