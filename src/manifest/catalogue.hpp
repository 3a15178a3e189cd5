// Permission catalogue: the manifests of the program's own commands, the shell's core modules and the plugins.
#pragma once

#include <map>
#include <string>

#include "shell/access_control.hpp"

namespace quelto_lib {

// All 17 manifests, keyed by module name. The shell carries them; calls are decided by the grant table alone.
std::map<std::string, shell::PermissionManifest> build_permission_manifests();

}  // namespace quelto_lib
