#version 450
// Shared vertex stage of the solid and textured fills.

// The orthographic projection that maps pixel coordinates to [-1, 1].
layout(set = 0, binding = 0) uniform Uniforms {
    mat4 transform;
} uniforms;

layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 uv;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec2 out_uv;

void main()
{
    gl_Position = uniforms.transform * vec4(position, 0.0, 1.0);
    out_color = color;
    out_uv = uv;
}
