/*
 * Decodes encoded image files into RGBA pixel buffers through a gdk-pixbuf loader, and registers
 * the image.* bridge operations that build or read such images. image.new takes raw RGBA bytes
 * with a width and height, while image.from_bytes and image.from_path both go through
 * decode_image. Each of these three stores its result in the shared resource table and answers
 * with what the table's add returns. image.rgba and image.size look an image up by the id
 * args::rid reads from the call. Every handler captures the same table, so an image made by one
 * operation can be read by the others.
 */
#include "platform/gtk/image_operations.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "bridge/operation_args.h"
#include "page/page_resources.h"
#include "platform/gtk/glib_util.h"

namespace tessary::platform::gtk {
namespace {

using shell::Invocation;
using shell::Json;
using shell::Reply;
namespace args = shell::args;

// Encoded files larger than this are refused unread.
constexpr std::uintmax_t kMaxEncodedBytes = 16 * 1024 * 1024;

// Filled by the size-prepared handler in decode_image from the dimensions in the file's header;
// too_large stops the feeding loop and lets the error quote the reported size.
struct SizeCheck {
  int width = 0;
  int height = 0;
  bool too_large = false;
};

// Copies row by row using the rowstride, since pixbuf rows may be padded past width × channels; a
// pixbuf without alpha gets an opaque 255 as fourth byte. For example, a 2×1 RGB pixbuf with
// stride 8 reads bytes 0–2 and 3–5 and yields 8 output bytes. decode_image has already required 8
// bits per sample and RGB, so pixel[0..2] are the colour bytes.
RgbaImage to_rgba(GdkPixbuf* pixbuf) {
  RgbaImage image;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // The product is formed in std::size_t, so width × height × 4 does not overflow int arithmetic.
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      std::uint8_t* out = &image.rgba[(std::size_t(y) * image.width + std::size_t(x)) * 4];
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      out[3] = alpha ? pixel[3] : 255;
    }
  }
  return image;
}

Reply add_image(shell::ResourceTable& resources, std::shared_ptr<const RgbaImage> image) {
  return Json(resources.add(std::make_shared<shell::ImageResource>(std::move(image))));
}

// Accepts only a JSON array whose every element is an unsigned integer no greater than 255. A
// negative or fractional number fails is_number_unsigned and 256 fails the range check, each
// reported with the key and the offending value; an empty array gives an empty vector.
Result<std::vector<std::uint8_t>> byte_array(const Invocation& call, std::string_view key) {
  const Json* value = args::find(call, key);
  if (value == nullptr) return args::invalid(call, key, "missing field `" + std::string(key) + "`");
  if (!value->is_array()) {
    return args::invalid(call, key, "invalid type: " + shell::describe_value(*value) + ", expected a sequence of bytes");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value->size());
  for (const Json& byte : *value) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
      return args::invalid(call, key, "invalid value: " + shell::describe_value(byte) + ", expected a byte (0 to 255)");
    }
    bytes.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  return bytes;
}

}  // namespace

// Empty input is refused before any loader is created.
Result<std::shared_ptr<const RgbaImage>> decode_image(std::span<const std::uint8_t> encoded) {
  if (encoded.empty()) return Error{"couldn't decode the image: no data"};
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  SizeCheck size;
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer data) {
                     auto* check = static_cast<SizeCheck*>(data);
                     check->width = width;
                     check->height = height;
                     // Both sides are checked against the limit, so 5000×10 is refused just like
                     // 10×5000 when the limit is smaller than 5000.
                     if (width > int(shell::kMaxImageSide) || height > int(shell::kMaxImageSide)) {
                       // A size of zero makes the loaders stop before they
                       // allocate the pixels: the answer is a refusal anyway.
                       check->too_large = true;
                       gdk_pixbuf_loader_set_size(self, 0, 0);
                     }
                   }),
                   &size);
  // Fed in pieces, so a refusal after the header reads no further.
  constexpr std::size_t kPiece = 64 * 1024;
  GErrorPtr write_error;
  // Stops at the first write error or once the header was refused. For example, 200 KiB of data is
  // fed as pieces of 64, 64, 64 and 8 KiB.
  for (std::size_t offset = 0; offset < encoded.size() && !size.too_large && !write_error; offset += kPiece) {
    GError* raw_error = nullptr;
    const std::size_t length = std::min(kPiece, encoded.size() - offset);
    if (!gdk_pixbuf_loader_write(loader.get(), encoded.data() + offset, length, &raw_error)) {
      // A failed write without a GError still gets one, so the later error_text call always has an
      // error to describe.
      write_error.reset(raw_error != nullptr ? raw_error : g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "unreadable data"));
    }
  }
  GError* raw_error = nullptr;
  // Close runs even after a refusal or write error; its error is only reported when every write
  // succeeded.
  const gboolean closed = gdk_pixbuf_loader_close(loader.get(), &raw_error);
  GErrorPtr close_error(raw_error);
  // Checked first, so the size message is returned rather than any failure the loader reports
  // after being told to stop.
  if (size.too_large) {
    return Error{"the image is " + std::to_string(size.width) + "×" + std::to_string(size.height) +
                 " pixels, at most " + std::to_string(shell::kMaxImageSide) + " on each side"};
  }
  if (write_error || !closed) {
    return Error{"couldn't decode the image: " +
                 error_text(write_error ? write_error.get() : close_error.get())};
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return Error{"couldn't decode the image: no picture in the data"};
  // to_rgba reads one byte per channel in RGB order, so any other layout is refused here.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return Error{"couldn't decode the image: unsupported pixel format"};
  }
  // The pixels are copied into a new RgbaImage, so nothing returned refers to the loader's pixbuf
  // once the loader is released.
  return std::shared_ptr<const RgbaImage>(std::make_shared<RgbaImage>(to_rgba(pixbuf)));
}

void register_image_operations(shell::CommandBridge& bridge, std::shared_ptr<shell::ResourceTable> resources) {
  bridge.add_operation("image.new", shell::SyncHandler([resources](const Invocation& call) -> Reply {
                         auto rgba = byte_array(call, "rgba");
                         if (!rgba) return Error{rgba.error()};
                         auto width = args::unsigned_int(call, "width");
                         if (!width) return Error{width.error()};
                         auto height = args::unsigned_int(call, "height");
                         if (!height) return Error{height.error()};
                         auto image = shell::rgba_image(std::move(rgba.value()), width.value(), height.value());
                         // shell::rgba_image checks the bytes against width and height; its error
                         // is reported against the rgba key.
                         if (!image) return args::invalid(call, "rgba", image.error());
                         return add_image(*resources, std::move(image.value()));
                       }));
  // The encoded file as raw bytes (an ArrayBuffer or typed array), or as
  // {bytes: [...]}.
  bridge.add_operation("image.from_bytes", shell::SyncHandler([resources](const Invocation& call) -> Reply {
                         std::vector<std::uint8_t> encoded;
                         // Raw bytes sent with the call take precedence over a bytes field in the
                         // arguments.
                         if (call.bytes) {
                           encoded.assign(call.bytes->begin(), call.bytes->end());
                         } else {
                           auto listed = byte_array(call, "bytes");
                           if (!listed) return Error{listed.error()};
                           encoded = std::move(listed.value());
                         }
                         auto image = decode_image(encoded);
                         if (!image) return Error{image.error()};
                         return add_image(*resources, std::move(image.value()));
                       }));
  bridge.add_operation("image.from_path", shell::SyncHandler([resources](const Invocation& call) -> Reply {
                         auto path = args::text(call, "path");
                         if (!path) return Error{path.error()};
                         // Only paths starting with '/' are accepted, which also rejects an empty
                         // path.
                         if (path.value().empty() || path.value().front() != '/') {
                           return args::invalid(call, "path", "expected an absolute path, got `" + path.value() + "`");
                         }
                         std::error_code error;
                         // The size is read before the file, so a missing file fails here and one
                         // over 16 MiB is refused without being read.
                         const auto size = std::filesystem::file_size(path.value(), error);
                         if (error) return Error{"couldn't read " + path.value() + ": " + error.message()};
                         if (size > kMaxEncodedBytes) {
                           return Error{"couldn't read " + path.value() + ": the file is larger than " +
                                        std::to_string(kMaxEncodedBytes) + " bytes"};
                         }
                         std::ifstream file(path.value(), std::ios::binary);
                         std::vector<std::uint8_t> encoded((std::istreambuf_iterator<char>(file)),
                                                           std::istreambuf_iterator<char>());
                         // Reading to the end sets eof, which counts as success; a failure before
                         // the end leaves eof unset and is reported.
                         if (!file.good() && !file.eof()) return Error{"couldn't read " + path.value()};
                         auto image = decode_image(encoded);
                         if (!image) return Error{image.error()};
                         return add_image(*resources, std::move(image.value()));
                       }));
  bridge.add_operation("image.rgba", shell::SyncHandler([resources](const Invocation& call) -> Reply {
                         auto rid = args::rid(call);
                         if (!rid) return Error{rid.error()};
                         auto image = resources->get<shell::ImageResource>(rid.value());
                         if (!image) return Error{image.error()};
                         // Answers with the flat byte vector: four bytes per pixel, rows in order
                         // from the top.
                         return Json(image.value()->image()->rgba);
                       }));
  bridge.add_operation("image.size", shell::SyncHandler([resources](const Invocation& call) -> Reply {
                         auto rid = args::rid(call);
                         if (!rid) return Error{rid.error()};
                         auto image = resources->get<shell::ImageResource>(rid.value());
                         if (!image) return Error{image.error()};
                         // Only the dimensions are sent, not the pixel data.
                         const auto& pixels = *image.value()->image();
                         return Json{{"width", pixels.width}, {"height", pixels.height}};
                       }));
}

}  // namespace tessary::platform::gtk
