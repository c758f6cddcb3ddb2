#version 450
// A vector item: the item's colour, which every vertex carries.

layout(location = 0) in vec4 color;
layout(location = 1) in vec2 uv;

layout(location = 0) out vec4 out_color;

void main()
{
    out_color = color;
}
