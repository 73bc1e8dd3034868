// image.*: images the page makes from RGBA bytes, encoded files (PNG, ICO,
// JPEG, ... whatever gdk-pixbuf reads) or a file path, kept as resources for
// menu and menu-bar icons.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bridge/command_bridge.h"
#include "bridge/resource_table.h"
#include "platform/platform.h"

namespace tessary::platform::gtk {

// Decodes an encoded image; refuses undecodable data and images over
// shell::kMaxImageSide on a side (before their pixels are allocated).
Result<std::shared_ptr<const RgbaImage>> decode_image(std::span<const std::uint8_t> encoded);

void register_image_operations(shell::CommandBridge& bridge, std::shared_ptr<shell::ResourceTable> resources);

}  // namespace tessary::platform::gtk
