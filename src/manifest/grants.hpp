// The grant table: which commands pages may call, from which origins, in which windows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/access_control.hpp"

namespace quelto_lib {

// Seven command keys, three grants each: local pages, the service's origin over https and any
// https subdomain of it, all in window `main`. Stops the program when a built-in pattern does
// not compile.
std::map<std::string, std::vector<shell::CommandGrant>, std::less<>> build_grant_table();

}  // namespace quelto_lib
