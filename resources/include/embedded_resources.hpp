// Bytes embedded into the program image at build time (see resources/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <span>

namespace quelto::resources {
extern const std::span<const std::uint8_t> index_html_br;     // the placeholder page, Brotli-compressed
extern const std::span<const std::uint8_t> window_icon_rgba;  // 32 x 32 RGBA
extern const std::span<const std::uint8_t> window_icon_128_png;  // the same icon, 128 x 128 PNG
extern const std::span<const std::uint8_t> script_core;
extern const std::span<const std::uint8_t> script_global_shortcut;
extern const std::span<const std::uint8_t> script_notification;
extern const std::span<const std::uint8_t> script_opener;
extern const std::span<const std::uint8_t> script_process;
extern const std::span<const std::uint8_t> script_updater;
extern const std::span<const std::uint8_t> script_window_state;
}  // namespace quelto::resources
