// The source filters for the two kinds of input: a video file (io's live file source) and a
// test pattern (the framework's test-pattern source).
#pragma once

#include <string>

#include "platform/com/comptr.h"
#include "platform/media/interfaces.h"
#include "platform/media/test_pattern.h"
#include "tools/mix/options.h"

namespace orvalen_mix {

// A live test-pattern source as the arguments describe; on failure *pError holds the reason.
[[nodiscard]] HRESULT CreateTestPatternFilter(const TestPatternArgs& arg,
                                              ComPtr<CTestPatternSource>* ppSource, std::string* pError);

}  // namespace orvalen_mix
