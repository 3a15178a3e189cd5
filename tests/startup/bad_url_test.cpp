// A program built with a start URL that does not parse stops in setup, before any window exists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "headless/headless_backend.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "single_instance/local_socket.hpp"

namespace {

TEST(BadStartUrlDeathTest, StopsBeforeAnyWindow) {
  // Made here: the program dies in a child process, leaving its single-instance socket behind.
  const std::string id = "app.quelto.desktop.bad-url-" + std::to_string(::getpid());
  EXPECT_DEATH(
      {
        shell::Builder builder = quelto_lib::configure_builder();
        auto backend = std::make_unique<headless::HeadlessBackend>();
        auto* raw = backend.get();
        builder.backend(std::move(backend));
        shell::AppContext context = quelto_lib::build_context();
        context.config.bundle_identifier = id;
        auto app = shell::build_app(std::move(builder), std::move(context));
        // Any window creation would announce itself before the abort.
        raw->fail("create_window", "a window was created");
        app->run({});
      },
      "^QUELTO_URL must be a full https URL: empty host\n$");
  ::unlink(single_instance::socket_path_for(id).c_str());
}

}  // namespace
