# Joins one page from its parts: the markup TEMPLATE with its "<!-- @styles -->"
# and "<!-- @scripts -->" lines replaced by the style sheets CSS and the
# script modules JS (each list in the order given). The modules are written
# for node's test runner too, so their single-line `import` statements are
# dropped and their `export` words removed: in the page they share one scope.
# Values the program also knows ("@VT_VERSION@", "@VT_DISCLAIMER_VERSION@")
# are read from its headers VERSION_HEADER and ENGINE_HEADER (the settings header).
#   cmake -DTEMPLATE=<html> -DCSS="<a;b>" -DJS="<a;b>" -DOUT=<html>
#         -DVERSION_HEADER=<h> -DENGINE_HEADER=<h> -P join_page.cmake

function(read_constant header pattern out)
  file(READ "${header}" text)
  string(REGEX MATCH "${pattern} = \"([^\"]*)\"" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "join_page: no ${pattern} in ${header}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

read_constant("${VERSION_HEADER}" "kVersion" version)
read_constant("${ENGINE_HEADER}" "kDefaultDisclaimerVersion" disclaimer)

set(styles "")
foreach(path IN LISTS CSS)
  file(READ "${path}" text)
  string(APPEND styles "${text}")
endforeach()

set(scripts "")
foreach(path IN LISTS JS)
  file(READ "${path}" text)
  set(text "\n${text}")
  string(REGEX REPLACE "\nimport [^;]*;" "\n" text "${text}")
  string(REGEX REPLACE "\nexport (async function|function|const|let|class)" "\n\\1" text "${text}")
  string(FIND "${text}" "\nexport " leftover)
  if(NOT leftover EQUAL -1)
    message(FATAL_ERROR "join_page: ${path} exports something other than a function, class or binding")
  endif()
  string(FIND "${text}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "join_page: ${path} must not contain a closing script tag")
  endif()
  get_filename_component(name "${path}" NAME)
  string(APPEND scripts "// ---- ${name}${text}")
endforeach()
string(REPLACE "@VT_VERSION@" "${version}" scripts "${scripts}")
string(REPLACE "@VT_DISCLAIMER_VERSION@" "${disclaimer}" scripts "${scripts}")

file(READ "${TEMPLATE}" page)
string(REPLACE "<!-- @styles -->" "<style>\n${styles}</style>" page "${page}")
string(REPLACE "<!-- @scripts -->" "<script>\n(() => {\n\"use strict\";\n${scripts}})();\n</script>" page "${page}")

file(WRITE "${OUT}.tmp" "${page}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
