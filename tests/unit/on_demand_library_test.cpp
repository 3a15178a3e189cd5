// Libraries opened on first use: a function is found when library and name exist, else null.
#include <gtest/gtest.h>

#include <cmath>

#include "core/on_demand_library.hpp"

namespace {

using Cosine = double (*)(double);

TEST(OnDemandLibrary, FindsAFunctionOrGivesNull) {
  const struct {
    const char* soname;
    const char* name;
    bool found;
  } cases[] = {
      {"libm.so.6", "cos", true},
      {"libm.so.6", "no_such_function_here", false},
      {"libquelto-no-such-library.so.1", "cos", false},
  };
  for (const auto& c : cases) {
    const core::OnDemandLibrary library(c.soname);
    const auto cosine = library.function<Cosine>(c.name);
    EXPECT_EQ(cosine != nullptr, c.found) << c.soname << " " << c.name;
    if (cosine) EXPECT_EQ(cosine(0.0), 1.0);
  }
}

}  // namespace
