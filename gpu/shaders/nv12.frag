// NV12 (luma plane, interleaved chroma plane) to RGB. Built once per matrix and range: BT601 or
// BT709, with FULL_RANGE for full-range video. P010 planes (R16, R16G16) go through the same code.
// No clamp: the UNORM target clamps each channel when it is written.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "rotate.glsl"

layout(set = 0, binding = 2) uniform texture2D u_texY;
layout(set = 0, binding = 3) uniform texture2D u_texUV;

#if defined(BT601) && !defined(FULL_RANGE)
const float kVToR = 1.596027, kUToG = 0.391762, kVToG = 0.812968, kUToB = 2.017232;
#elif defined(BT601)
const float kVToR = 1.402, kUToG = 0.344136, kVToG = 0.714136, kUToB = 1.772;
#elif !defined(FULL_RANGE)
const float kVToR = 1.792741, kUToG = 0.213249, kVToG = 0.532909, kUToB = 2.112402;
#else
const float kVToR = 1.5748, kUToG = 0.187324, kVToG = 0.468124, kUToB = 1.8556;
#endif

void main() {
  vec2 t = RotatedTexcoord();
  float y = texture(sampler2D(u_texY, samLinear), t).r;
#if !defined(FULL_RANGE)
  y = 1.164 * (y - 0.0625);
#endif
  vec2 uv = texture(sampler2D(u_texUV, samLinear), t).rg - 0.5;
  out_color = vec4(y + kVToR * uv.y, y - kUToG * uv.x - kVToG * uv.y, y + kUToB * uv.x, 1.0);
}
