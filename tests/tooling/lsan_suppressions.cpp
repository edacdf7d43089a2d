// Leaks that LeakSanitizer reports inside system libraries we do not build, linked into every
// test of an address-sanitizer tree. A leak of our own still stops the test, as
// sanitizer_stops_leak checks.
//
// fontconfig, loaded by Qt's font database, keeps a cache that it never frees before exit, and
// D-Bus, which Qt's platform plugins open under an X server, keeps its connection's buffers.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
