#version 450
// A bitmap item: the nearest texel, chosen exactly as the CPU rasterizer chooses it (uv scaled by the bitmap's
// size, clamped to the last texel, truncated), so both renderers sample the same texel.

layout(set = 1, binding = 0) uniform sampler2D bitmap;

layout(location = 0) in vec4 color;
layout(location = 1) in vec2 uv;

layout(location = 0) out vec4 out_color;

void main()
{
    vec2 size = vec2(textureSize(bitmap, 0));
    vec2 texel = clamp(uv * size, vec2(0.0), size - vec2(1.0));
    out_color = texelFetch(bitmap, ivec2(texel), 0);
}
