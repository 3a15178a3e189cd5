// The certificate test builds trust for their loopback servers; the shipped program trusts the
// system store alone.
#pragma once

#include <string>

#include <gio/gio.h>

#include "gtk/gobject_ptr.hpp"

namespace gtk::window_host {

class TestTrust {
 public:
  // Trusts the test build's certificate for localhost and 127.0.0.1 in the default web context;
  // nothing in a build that names none. A certificate that cannot be read ends the program.
  void load();
  // And for the host of `url`, which a test's window loads.
  void trust_host(const std::string& url) const;

 private:
  GObjectPtr<GTlsCertificate> certificate_;
};

}  // namespace gtk::window_host
