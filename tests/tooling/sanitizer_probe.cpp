// A program with one deliberate fault per mode, run by the sanitizer build's tests to show that
// the sanitizers are in force and stop the process. Every value that decides the fault comes from
// the command line so that the compiler cannot see it at build time.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

int Overflow(int argc)
{
    volatile int big = INT_MAX - 1;
    const int sum = big + argc;  // argc >= 2: signed overflow
    return sum;
}

int HeapOverflow(int argc)
{
    auto block = std::make_unique<int[]>(4);
    volatile int index = argc + 2;  // 4 or more: one past the block
    return block[index];
}

int* volatile g_pLeaked = nullptr;

int Leak(int argc)
{
    // Stored through a volatile pointer so that the allocation cannot be optimised away, then
    // forgotten: nothing refers to the block at exit.
    g_pLeaked = new int[16];
    g_pLeaked[0] = argc;
    const int first = g_pLeaked[0];
    g_pLeaked = nullptr;
    return first;
}

int Race(int argc)
{
    int shared = 0;
    auto writer = [&shared, argc] {
        for (int i = 0; i < 1000; ++i) shared += argc;  // unsynchronised on purpose
    };
    std::thread a(writer);
    std::thread b(writer);
    a.join();
    b.join();
    return shared == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sanitizer_probe overflow|heap|leak|race\n");
        return 2;
    }
    int r = 0;
    if (std::strcmp(argv[1], "overflow") == 0)
        r = Overflow(argc);
    else if (std::strcmp(argv[1], "heap") == 0)
        r = HeapOverflow(argc);
    else if (std::strcmp(argv[1], "leak") == 0)
        r = Leak(argc);
    else if (std::strcmp(argv[1], "race") == 0)
        r = Race(argc);
    else
        return 2;
    std::printf("probe ran past the fault (%d)\n", r);
    return 0;
}
