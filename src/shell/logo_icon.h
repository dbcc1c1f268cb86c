#pragma once

// The program's logo drawn as pixels, for hosts that need an icon but have no SVG renderer:
// the purple rounded square with its white mark, at any size.

#include <cstdint>
#include <vector>

namespace veltra::shell {

// `size` × `size` pixels, rows top to bottom, each 0xAARRGGBB with straight (not
// premultiplied) alpha; the edges are smoothed. A size below 1 gives no pixels.
std::vector<std::uint32_t> draw_logo_icon(int size);

}  // namespace veltra::shell
