// How deeply a property list nests its arrays and dictionaries, found without recursion, so that a
// hostile file cannot exhaust the stack of the recursive reader that parses it afterwards.
#pragma once

#include <cstddef>
#include <string_view>

namespace shell {

// Whether no container in `data` (XML or binary form) lies deeper than `limit`. Data that is neither
// form, or whose binary structure is broken, passes: the reader refuses it on its own.
bool plist_nesting_within(std::string_view data, std::size_t limit);

}  // namespace shell
