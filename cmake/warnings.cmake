# The warning flags of our own code. LINTRA_WERROR turns them into errors: the
# presets and CI build with it, a packager's plain build does not need it.
option(LINTRA_WERROR "Treat warnings in lintra's own code as errors" OFF)

function(lintra_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8 $<$<BOOL:${LINTRA_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic
      -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
      -Woverloaded-virtual -Wconversion -Wsign-conversion
      -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
      $<$<BOOL:${LINTRA_WERROR}>:-Werror>)
  endif()
endfunction()
