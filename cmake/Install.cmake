# cmake --install: the programs into bin/, the documentation into
# share/doc/tidewell/. scripts/package.sh stages this tree for the Debian
# package and adds what only the package has (packaging/).
include(GNUInstallDirs)

# Folders made by the installation are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Runs at the end of the top-level CMakeLists.txt, so a program target
# defined anywhere in it is seen; tidewellctl is optional.
function(tidewell_install_programs)
  foreach(program IN ITEMS tidewell tidewellctl)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL tidewell_install_programs)
