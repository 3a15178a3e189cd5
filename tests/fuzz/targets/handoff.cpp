// The single-instance hand-off: any message decodes or is refused without harm, and every message
// that build_handoff makes (here from "cwd NUL arg NUL arg ...") is accepted and gives its parts back.
#include "single_instance/handoff.hpp"
#include "core/json_text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  (void)single_instance::parse_handoff(input);

  std::vector<std::string_view> parts;
  std::string_view rest = input;
  for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1))
    parts.push_back(rest.substr(0, nul));
  parts.push_back(rest);
  const std::string cwd(parts[0]);
  std::vector<std::string> args(parts.begin() + 1, parts.end());
  const std::string message = single_instance::build_handoff(cwd, args);
  const auto parsed = single_instance::parse_handoff(message);
  fuzz::check(parsed.has_value(), "a built hand-off is refused", message);

  // The parts come back as they went, repaired where they were not UTF-8; a lone empty argument
  // is the one thing the format cannot tell from none.
  single_instance::Handoff expected{core::valid_utf8(cwd), {}};
  for (const auto& arg : args) expected.args.push_back(core::valid_utf8(arg));
  if (expected.args.size() == 1 && expected.args[0].empty()) expected.args.clear();
  fuzz::check(*parsed == expected, "a built hand-off gives other parts back", message);
  return 0;
}
