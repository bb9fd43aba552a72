# Writes OUT, a C++ file holding each of FILES as bytes, and the lookup
# vt::api::embeddedFile(name). Run at build time, so a changed page is picked
# up without touching any C++ source.
#   cmake -DOUT=<file.cpp> -DFILES="<a>;<b>" -P embed_files.cmake
set(body "// Generated from web/ by cmake/embed_files.cmake; do not edit.\n")
string(APPEND body "#include <string_view>\n\nnamespace vt::api {\nnamespace {\n")
set(lookup "")
set(i 0)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "constexpr unsigned char file${i}[] = {\n${bytes}0};\n")
  string(APPEND lookup "  if (name == \"${name}\") return {reinterpret_cast<const char*>(file${i}), ${size}};\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nstd::string_view embeddedFile(std::string_view name) {\n${lookup}  return {};\n}\n\n}  // namespace vt::api\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
