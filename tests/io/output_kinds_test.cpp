// The table of output kinds: which names it recognises, and how each is written.
#include "io/output_kinds.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputKinds, NamesFindTheirKind)
{
    struct Case {
        const char* output;
        const char* kind;  // the row's name, or null: none
    };
    const Case cases[] = {
        {"out.avi", ".avi"},
        {"OUT.MKV", ".mkv"},
        {"a/b.mp4", ".mp4"},
        {"-", "-"},
        {"out.mov", nullptr},
        {"mkv", nullptr},
        {"", nullptr},
        // A scheme this table does not write is no file of a known extension either.
        {"ftp://host/a.mkv", nullptr},
    };
    for (const Case& c : cases) {
        const OutputKind* pKind = FindOutputKind(c.output);
        if (c.kind == nullptr) {
            EXPECT_EQ(nullptr, pKind) << c.output;
        } else {
            ASSERT_NE(nullptr, pKind) << c.output;
            EXPECT_STREQ(c.kind, pKind->pszName) << c.output;
        }
    }
}

TEST(OutputKinds, EveryEncodedKindNamesItsMuxerAndEveryNameIsListed)
{
    const std::string names = OutputNamesText();
    for (const OutputKind& kind : OutputKinds()) {
        EXPECT_NE(std::string::npos, names.find(kind.pszName)) << kind.pszName;
        if (kind.writer == OutputWriter::FFmpeg) {
            EXPECT_STRNE("", kind.pszMuxer) << kind.pszName;
        }
        // A network peer takes the bytes as they come: nothing can be renamed into place.
        if (kind.bScheme) {
            EXPECT_EQ(OutputPlacement::Stream, kind.placement) << kind.pszName;
        }
    }
}

}  // namespace
