# Include roots: a library exposes its own folder and nothing else. Its root is
# a generated folder of the build tree that holds one link, named like the
# source folder and pointing to it, so "job/listener.h" is found by a target
# that links lintra_job (directly or through a library it links) and by no
# other: an include that runs up the layers fails to compile. The layers' roots
# are set in one place, the top-level CMakeLists.txt.
function(lintra_include_root target folder)
  set(_root ${CMAKE_BINARY_DIR}/include-roots/${target})
  set(_link ${_root}/${folder})
  get_filename_component(_parent ${_link} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  if(NOT IS_SYMLINK ${_link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${_link} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${_root})
endfunction()
