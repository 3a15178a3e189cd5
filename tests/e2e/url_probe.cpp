// Reads addresses as the program does, for the differential test against the web view: a JSON
// array of {"input": ...} rows in, and per row our parser's href, host and origin and the main
// window's navigation decision out (JSON on standard output).
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "desktop/navigation.hpp"
#include "url/url.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: url_probe <table.json>\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  const auto rows = nlohmann::json::parse(std::istreambuf_iterator<char>(file), {}, nullptr, false);
  if (!rows.is_array()) {
    std::cerr << "url_probe: " << argv[1] << " is not a JSON array\n";
    return 2;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    const auto url = url::Url::parse(row.at("input").get<std::string>());
    nlohmann::json result{{"ok", url.has_value()}};
    if (url) {
      result["href"] = url->href();
      result["hostname"] = std::string(url->host().value_or(""));
      result["origin"] = url->origin();
      // What the window's handler decides: an unreadable address is refused, so only read ones ask.
      result["allowed"] = quelto_lib::is_allowed_navigation(*url);
    } else {
      result["error"] = url.error();
      result["allowed"] = false;
    }
    out.push_back(std::move(result));
  }
  std::cout << out.dump(1) << '\n';
  return 0;
}
