// The application context: configuration, package, placeholder page, icon and page scripts.
#include <gtest/gtest.h>

#include "manifest/context.hpp"

namespace {

// The placeholder page is found only under its exact path, and get() returns the full text while
// the single stored entry is smaller, so lookups hand back decompressed bytes.
TEST(Context, PlaceholderPageLookup) {
  const shell::AppContext context = quelto_lib::build_context();
  const auto page = context.assets.get("/index.html");
  ASSERT_TRUE(page);
  const std::string text(page->begin(), page->end());
  EXPECT_EQ(text,
            "<!doctype html><meta charset=\"utf-8\"><title>Quelto</title><p>Opening Quelto\xE2\x80\xA6</p>\n");
  // size() counts bytes, so each multibyte UTF-8 sequence in the expected text adds more than one
  // to the 83.
  EXPECT_EQ(page->size(), 83u);
  ASSERT_EQ(context.assets.entries().size(), 1u);
  // The table holds one entry, and its stored bytes are fewer than the 83 that get() returns.
  EXPECT_LT(context.assets.entries()[0].stored.size(), 83u);  // stored compressed

  // Lookup does no normalising: a missing leading slash, other letter case, a shorter suffix, a
  // trailing or doubled slash, a query string and the empty path all miss.
  for (const char* path : {"index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/", "", "/index.html/",
                           "//index.html", "/index.html?x"}) {
    EXPECT_FALSE(context.assets.get(path)) << path;
  }
  // No script hashes are recorded for the placeholder page, so its CSP list is empty.
  EXPECT_TRUE(context.assets.csp_hashes("/index.html").empty());
}

// When stored bytes do not decompress, get() gives an empty result instead of throwing or
// returning part of the page.
TEST(Context, CorruptStoredBytesGiveNothing) {
  static const std::uint8_t garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  const shell::AssetTable table({shell::AssetEntry{"/x", garbage}});
  EXPECT_FALSE(table.get("/x"));
  // The real page's stored bytes minus the last three, so the stream begins well but ends early.
  const auto good = quelto_lib::embedded_assets().entries()[0].stored;
  const shell::AssetTable truncated({shell::AssetEntry{"/x", good.first(good.size() - 3)}});
  EXPECT_FALSE(truncated.get("/x"));
}

TEST(Context, ConfigurationAndPackage) {
  const shell::AppContext context = quelto_lib::build_context();
  EXPECT_EQ(context.config.product_name, "Quelto");
  EXPECT_EQ(context.config.app_version, "0.1.4");
  EXPECT_EQ(context.config.bundle_identifier, "app.quelto.desktop");
  EXPECT_EQ(context.config.frontend_dist, "../dist");
  EXPECT_EQ(context.config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                                    "icons/icon.png"}));
  const auto& updater = context.config.plugins.at("updater");
  EXPECT_EQ(updater["endpoints"], nlohmann::json::array({"https://quelto.test/desktop/latest.json"}));
  // Only the key's length is pinned, 152 characters, and the updater object holds just its two
  // members, endpoints and pubkey.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater.size(), 2u);
  EXPECT_TRUE(context.config.global_api);

  EXPECT_EQ(context.package.package_name, "Quelto");
  EXPECT_EQ(context.package.package_version.to_string(), "0.1.4");
  EXPECT_TRUE(context.package.package_version.pre.empty());
  EXPECT_TRUE(context.package.package_version.build.empty());
  EXPECT_EQ(context.package.authors, "Varnholt LLC");
  EXPECT_EQ(context.package.description, "Quelto for Mac");
  EXPECT_EQ(context.package.module_name, "quelto");

  // The context sets no app or tray icon, and its access table comes from an app manifest with no
  // denials.
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.tray_icon);
  EXPECT_TRUE(context.access.has_app_manifest);
  EXPECT_TRUE(context.access.denied.empty());
}

TEST(Context, WindowIcon) {
  const shell::AppContext context = quelto_lib::build_context();
  ASSERT_TRUE(context.window_icon);
  const shell::IconImage& icon = *context.window_icon;
  ASSERT_EQ(icon.width(), 32u);
  ASSERT_EQ(icon.height(), 32u);
  // 32 × 32 pixels × 4 bytes per RGBA pixel = 4096 bytes.
  ASSERT_EQ(icon.rgba().size(), 4096u);
  EXPECT_TRUE(icon.is_borrowed());

  int transparent = 0;
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      // Pixel (x, y) starts at byte (y * 32 + x) * 4, and alpha is its fourth byte: for x = 1, y =
      // 2, that is (64 + 1) * 4 + 3 = 263.
      const std::uint8_t alpha = icon.rgba()[(y * 32 + x) * 4 + 3];
      // A corner pixel lies within 4 of both a vertical and a horizontal edge, giving four 4 × 4
      // squares with 64 pixels in all, and every transparent pixel must be among them.
      const bool corner = (x < 4 || x > 27) && (y < 4 || y > 27);
      if (alpha == 0) {
        ++transparent;
        EXPECT_TRUE(corner) << x << "," << y;
      } else {
        EXPECT_EQ(alpha, 255) << x << "," << y;
      }
    }
  // Exactly 18 of those 64 corner pixels are fully transparent, and every other pixel is fully
  // opaque.
  EXPECT_EQ(transparent, 18);
  // The middle carries the navy background or the stroke, never transparency.
  const auto owned = icon.to_owned();
  // to_owned() yields an image that no longer borrows yet holds the same bytes.
  EXPECT_FALSE(owned.is_borrowed());
  EXPECT_TRUE(std::equal(owned.rgba().begin(), owned.rgba().end(), icon.rgba().begin()));
}

TEST(Context, SevenPageScriptsCoreFirst) {
  const shell::AppContext context = quelto_lib::build_context();
  ASSERT_TRUE(context.global_api_scripts);
  const auto& scripts = *context.global_api_scripts;
  ASSERT_EQ(scripts.size(), 7u);
  EXPECT_NE(scripts[0].find("__QUELTO__"), std::string_view::npos);
  const char* attached[] = {"globalShortcut", "notification", "opener", "process", "updater", "windowState"};
  // Script i + 1 must name the i-th entry, so the six attached scripts follow the core script in
  // this order.
  for (size_t i = 0; i < 6; ++i) EXPECT_NE(scripts[i + 1].find(attached[i]), std::string_view::npos) << attached[i];
}

}  // namespace
