// Whether the computer draws its OpenGL on the processor. A window of the web view is put
// together by OpenGL at every change on screen; drawn by the processor, each time costs tens of
// milliseconds of CPU however little changed, so the window then draws its page without that step.
#pragma once

#include <string_view>

namespace tarnwick::platform {

// True for the renderer names OpenGL gives when no graphics card draws: Mesa's llvmpipe,
// softpipe and older software rasterizer, Google's SwiftShader, and Windows' basic render driver
// under WSL.
bool is_software_renderer(std::string_view renderer);

}  // namespace tarnwick::platform
