// Who the app is to the desktop, as the shell named it before the loop started.
#pragma once

#include <string>

namespace gtk {

struct AppIdentity {
  std::string id;    // the bundle identifier: the desktop entry's name, WM_CLASS's instance part
  std::string name;  // the product's name as people read it ("Quelto")
};

}  // namespace gtk
