// Conversions between the wide strings the interfaces speak (wchar_t, UTF-32 on this platform) and
// the UTF-8 of files, paths and terminals.
#pragma once

#include <string>
#include <string_view>

// UTF-8 of a wide string. A value that is not a Unicode scalar (a surrogate, above U+10FFFF)
// becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

// The wide string of UTF-8 text. A malformed sequence becomes U+FFFD, so
// callers that must refuse malformed text check IsValidUtf8 first.
std::wstring WideFromUtf8(std::string_view text);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsValidUtf8(std::string_view text);
