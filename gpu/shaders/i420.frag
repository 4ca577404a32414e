// I420 (three planes) to RGB, BT.601 limited range with three-digit coefficients.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "rotate.glsl"

layout(set = 0, binding = 2) uniform texture2D u_texY;
layout(set = 0, binding = 3) uniform texture2D u_texU;
layout(set = 0, binding = 4) uniform texture2D u_texV;

void main() {
  vec2 t = RotatedTexcoord();
  float y = 1.164 * (texture(sampler2D(u_texY, samLinear), t).r - 0.0625);
  float u = texture(sampler2D(u_texU, samLinear), t).r - 0.5;
  float v = texture(sampler2D(u_texV, samLinear), t).r - 0.5;
  out_color = vec4(y + 1.596 * v, y - 0.392 * u - 0.813 * v, y + 2.017 * u, 1.0);
}
