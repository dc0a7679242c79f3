# Writes a header that holds the page's script and styles as character
# arrays, so that they stay files of their own (read, linted and changed as
# code) and the tool needs no file beside it at run time.
#   cmake -DOUTPUT=header -DSCRIPT=page.js -DSTYLES=page.css -P embed.cmake
function(twr_embed_array name path out)
  file(READ "${path}" hex HEX)
  # Neither may end its element early.
  file(READ "${path}" text)
  string(TOLOWER "${text}" lower)
  if(lower MATCHES "</(script|style)")
    message(FATAL_ERROR "${path} holds a closing script or style tag")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "inline constexpr char ${name}[] = {${bytes}'\\0'};\n" PARENT_SCOPE)
endfunction()
twr_embed_array(kScript "${SCRIPT}" script)
twr_embed_array(kStyles "${STYLES}" styles)
file(WRITE "${OUTPUT}" "// Made by cli/html/embed.cmake from page.js and page.css: do not edit.\n#pragma once\n\nnamespace twr::cli::page_assets {\n${script}${styles}}\n")
