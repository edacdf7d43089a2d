// Leaks that LeakSanitizer reports inside system libraries we do not build, linked into every
// test of an address-sanitizer tree. fontconfig, loaded by Qt's font database, keeps a cache
// that it never frees before exit; it is not ours and nothing of ours is behind it. A leak of
// our own still stops the test, as sanitizer_stops_leak checks.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
