# cmake -DSOURCE_DIR=<dir> -DOUTPUT=<file.cpp> -DFILES=<a;b;...> -DNAMESPACE=<ns> -P embed_assets.cmake
# Writes a C++ source holding each file's bytes and MIME type as a table of platform::EmbeddedAsset.
set(mime_html "text/html; charset=utf-8")
set(mime_js "text/javascript; charset=utf-8")
set(mime_css "text/css; charset=utf-8")
set(mime_json "application/json")
set(mime_svg "image/svg+xml")
set(mime_png "image/png")
set(mime_ico "image/x-icon")
set(mime_woff2 "font/woff2")

set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${SOURCE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(extension "${file}" LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  string(TOLOWER "${extension}" extension)
  if(DEFINED mime_${extension})
    set(mime "${mime_${extension}}")
  else()
    set(mime "application/octet-stream")
  endif()
  string(APPEND body "constexpr char ASSET_${index}[] = { ${bytes} '\\0' };\n")
  string(APPEND table "    { \"${file}\", \"${mime}\", std::string_view(ASSET_${index}, ${size}) },\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${SOURCE_DIR} at build time; do not edit.\n"
  "#include \"ui/ui_assets.h\"\n\n"
  "namespace ${NAMESPACE} {\n\nnamespace {\n\n${body}\n"
  "constexpr platform::EmbeddedAsset ASSETS[] = {\n${table}};\n\n} // namespace\n\n"
  "std::span<const platform::EmbeddedAsset> ui_assets()\n{\n    return ASSETS;\n}\n\n} // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
