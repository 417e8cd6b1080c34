// Text that a peer chose (server replies, certificate names, an SSH server's key type and
// messages) made fit for one line that the program shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length of the valid UTF-8 sequence at the start of the text, or 0 when there is none there:
// a stray or missing continuation byte, an overlong form, a UTF-16 surrogate or a code point
// past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text);

// The text as valid UTF-8 that stays on one line and reads in the order it was sent: every
// character that would start a line (CR, LF, U+000B, U+000C, U+0085, U+2028, U+2029) or change
// the direction of the text around it (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), and
// every other control or format character, becomes a blank; every byte that does not begin a
// valid UTF-8 sequence becomes "?".
std::string SafePeerText(std::string_view text);
