# Boost.Asio and Boost.Beast, header-only, from the system's /usr/include/boost
# (Debian's libboost-dev). The Windows cross-build takes the same headers
# through a folder of the build tree that holds only a link to them, so the
# rest of /usr/include never comes into MinGW's include path.
set(LINTRA_BOOST_HEADERS /usr/include/boost CACHE PATH "The Boost headers (Asio, Beast)")
if(NOT EXISTS ${LINTRA_BOOST_HEADERS}/beast.hpp)
  message(FATAL_ERROR "Boost.Beast not found in ${LINTRA_BOOST_HEADERS} (Debian: apt install libboost-dev)")
endif()
set(_lintra_boost_root ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${_lintra_boost_root})
if(NOT IS_SYMLINK ${_lintra_boost_root}/boost)
  file(CREATE_LINK ${LINTRA_BOOST_HEADERS} ${_lintra_boost_root}/boost SYMBOLIC)
endif()

# lintra_use_boost(TARGET [PUBLIC|PRIVATE]): PUBLIC (the default) when the
# target's own headers include Boost.
function(lintra_use_boost target)
  set(scope PUBLIC)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  target_include_directories(${target} SYSTEM ${scope} ${_lintra_boost_root})
  target_compile_definitions(${target} ${scope} BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
  # ThreadSanitizer does not model std::atomic_thread_fence (GCC refuses it
  # under -fsanitize=thread); Asio's fenced blocks around a handler's call
  # are its only use here, and the scheduler's lock orders those calls anyway.
  if("thread" IN_LIST LINTRA_SANITIZE)
    target_compile_definitions(${target} ${scope} BOOST_ASIO_DISABLE_FENCED_BLOCK)
  endif()
  if(WIN32)
    target_compile_definitions(${target} ${scope} _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
    target_link_libraries(${target} ${scope} ws2_32 mswsock)
  endif()
endfunction()
