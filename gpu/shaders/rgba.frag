// RGBA pass-through: the sample of the one texture, all four channels.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "rotate.glsl"

layout(set = 0, binding = 2) uniform texture2D tx;

void main() { out_color = texture(sampler2D(tx, samLinear), RotatedTexcoord()); }
