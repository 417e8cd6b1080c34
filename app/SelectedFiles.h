// The selected-files string: each bare name followed by "|", then one more "|".
#pragma once

#include <string>
#include <vector>

namespace selectedfiles {

inline constexpr char kSeparator = '|';

// The next name from nPos on, or "" when there is none; moves nPos past the name's "|".
// An empty element or a name without its "|" ends the walk.
std::string GetNextFile(const std::string& strSelected, int& nPos);

// Every name a walk from the start yields, in order.
std::vector<std::string> Names(const std::string& strSelected);

// The string of these names, in their order.
std::string Join(const std::vector<std::string>& names);

} // namespace selectedfiles
