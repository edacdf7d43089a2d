// Leaks that LeakSanitizer reports inside system libraries we do not build, linked into every
// test of an address-sanitizer tree. fontconfig, loaded by Qt's font database, keeps a cache
// that it never frees before exit, and on an X server Qt's D-Bus connection keeps its buffers;
// they are not ours and nothing of ours is behind them. A leak of our own still stops the test,
// as sanitizer_stops_leak checks. (tests/lsan_qt.supp says the same for programs tests start.)
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
