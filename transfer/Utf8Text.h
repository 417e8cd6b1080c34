// The one check of UTF-8 that the upload's texts go through: server replies and certificate names.
#pragma once

#include <cstddef>
#include <string_view>

// Length of the valid UTF-8 sequence at the start of the text, or 0 when there is none there:
// a stray or missing continuation byte, an overlong form, a UTF-16 surrogate or a code point
// past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text);
