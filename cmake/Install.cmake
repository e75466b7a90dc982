# cmake --install: the programs into bin/, the documentation into
# share/doc/tidewell/. scripts/package.sh stages this tree for the Debian
# package and adds what only the package has (packaging/).
include(GNUInstallDirs)

# Folders made by the installation are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(TARGETS tidewell tidewellctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
