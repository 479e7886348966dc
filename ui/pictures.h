#pragma once

namespace lineko {

// Registers the compiled-in pictures and icons. The windows live in a static
// library, whose resource object the linker would otherwise leave out.
void initPictures();

}  // namespace lineko
