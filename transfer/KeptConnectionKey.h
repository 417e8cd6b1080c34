// What a kept connection is known by in transfer/KeptConnections.h: one digest of every setting
// its login was made with, the same for every protocol.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The SHA-256 of the parts, each with its length before it so that no two lists of settings give
// the same bytes. A password among them never stands in the key, nor in a copy made on the way.
// Empty only when the digest cannot be made, which no kept connection is ever found by.
std::string KeptConnectionKey(std::initializer_list<std::string_view> parts);
