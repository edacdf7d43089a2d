// Linked into the GStreamer tests of an address-sanitizer tree: allocation stacks are unwound in
// full, through GLib's frames, so that the suppression of GLib's load-time tables
// (lsan_glib.supp) can tell them from a leak of ours, whose stack then shows where it was made.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
