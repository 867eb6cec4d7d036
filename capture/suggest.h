// "Did you mean ...?": the closest of some known names to a mistyped one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace capture {

// The candidate closest to `word` (letter case ignored) when it is close enough to be a slip of the fingers;
// empty otherwise.
std::string ClosestName(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace capture
