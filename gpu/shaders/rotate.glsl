// The interface every conversion shader shares, and the texture-coordinate rotation that comes
// first in each: 90 turns the picture a quarter clockwise, 180 upside down, 270 anticlockwise.
layout(set = 0, binding = 0) uniform RotateConstants {
  uvec4 g_rotate;
};
layout(set = 0, binding = 1) uniform sampler samLinear;

layout(location = 0) in vec2 in_texcoord;
layout(location = 0) out vec4 out_color;

vec2 RotatedTexcoord() {
  vec2 t = in_texcoord;
  if (g_rotate.x == 90u) return vec2(t.y, 1.0 - t.x);
  if (g_rotate.x == 180u) return vec2(1.0 - t.x, 1.0 - t.y);
  if (g_rotate.x == 270u) return vec2(1.0 - t.y, t.x);
  return t;
}
