# cmake -DGLSLC=<glslc> -DOUTPUT=<file.cpp> -DHEADER=<header declaring the spans> -DNAMESPACE=<ns>
#       -DSHADERS=<a.vert;b.frag> -P embed_spirv.cmake
# Compiles each GLSL shader to SPIR-V and writes one C++ source that holds the words as constant arrays named
# after the files (solid_fill.vert -> SOLID_FILL_VERT_SPIRV), with a std::span for each.
set(body "")
foreach(shader ${SHADERS})
  get_filename_component(file_name ${shader} NAME)
  string(TOUPPER ${file_name} symbol)
  string(REGEX REPLACE "[^A-Z0-9]" "_" symbol ${symbol})
  execute_process(COMMAND ${GLSLC} --target-env=vulkan1.1 -O -mfmt=num -o - ${shader}
    OUTPUT_VARIABLE words ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "glslc failed for ${shader}:\n${errors}")
  endif()
  string(STRIP "${words}" words)
  string(APPEND body "alignas(4) const std::uint32_t ${symbol}_WORDS[] = {\n${words}\n};\n")
  string(APPEND body "const std::span<const std::uint32_t> ${symbol}_SPIRV { ${symbol}_WORDS };\n\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from GLSL by glslc at build time; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\n${body}} // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
