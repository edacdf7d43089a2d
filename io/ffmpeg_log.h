// FFmpeg's own log on standard error. Our readers and writers report every failure themselves,
// in one sentence, so the libraries are kept quiet unless a user asks for detail.
#pragma once

// Quiet: nothing (the default the tools set); verbose: FFmpeg's warnings and errors. Does
// nothing in a build without FFmpeg. Call before opening files, from one thread.
void SetFFmpegLogging(bool bVerbose);
