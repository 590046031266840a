/*
 * Runs is_software_renderer over a table of renderer names, each paired with whether the drawing
 * is done by the processor. The rows show that case is ignored, that the name may be nested inside
 * another driver's, and that neither "LLVM" nor "D3D12" alone decides.
 */
#include "platform/software_drawing.hpp"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(SoftwareDrawing, TheRendererNameTellsAProcessorFromAGraphicsCard) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        // Graphics cards, some of whose names hold "LLVM" for their shader compiler.
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"D3D12 (NVIDIA GeForce RTX 3060)", false},
        {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"", false},
    };
    // The name is streamed into the failure text because the loop carries on after a mismatch and
    // the row must be identifiable.
    for (const auto& c : cases)
        EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace tarnwick::platform
