// Case-insensitive lookup of names inside a folder (internal to the layer).
#pragma once

#include <string>
#include <string_view>

namespace os::detail {

// dir joined with rel ("a/b", slashes), where each component of rel that
// does not exist as spelled is replaced by the entry of its folder whose name
// matches without regard to case (the first in byte order when several do).
// From the first component that matches nothing on, rel stays as spelled.
std::string matchCaseIn(const std::string& dir, std::string_view rel);

}  // namespace os::detail
