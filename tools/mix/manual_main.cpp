// orvalen-mix-docs: writes orvalen-mix's manual page and bash completion, made from its option
// table, for the build to install: orvalen-mix-docs MANUAL COMPLETION.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/mix/manual.h"

namespace {

bool WriteFile(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "orvalen-mix-docs: cannot write %s\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvalen-mix-docs MANUAL COMPLETION\n");
        return 2;
    }
    return WriteFile(argv[1], orvalen_mix::ManualPage()) && WriteFile(argv[2], orvalen_mix::BashCompletion())
               ? 0
               : 1;
}
