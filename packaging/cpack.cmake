# The Debian package of the program, built by `cpack -G DEB` (or the
# `package` target) from the install rules in packaging/CMakeLists.txt.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnhelm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Varnhelm developers")
set(CPACK_PACKAGE_CONTACT "Varnhelm developers <packages@varnhelm.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "workspace for administering many remote machines")
set(CPACK_PACKAGE_DESCRIPTION "A catalogue of servers, SSH terminals, file transfer, tunnels, remote
desktops, serial consoles and local shells in one window, with an encrypted
vault, a command guard, a tamper-evident audit log and an AI assistant that
works under the user's approval. Interface in Korean and English.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${VARNHELM_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://varnhelm.invalid")
# Dependencies come from the binaries' own library needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The RDP engine opens FreeRDP's libraries on the first connection rather than
# linking them, so no binary names them: their packages are read from the
# files the libraries resolve to on this machine.
pkg_check_modules(_VARNHELM_RDP_RUNTIME QUIET freerdp2 freerdp-client2 winpr2)
set(_varnhelm_loaded_packages)
foreach(_library IN LISTS _VARNHELM_RDP_RUNTIME_LINK_LIBRARIES)
  file(REAL_PATH ${_library} _runtime)
  execute_process(COMMAND dpkg-query -S ${_runtime} OUTPUT_VARIABLE _owner
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _found)
  if(_found EQUAL 0)
    string(REGEX REPLACE ":.*" "" _owner "${_owner}")
    execute_process(COMMAND dpkg-query -W [=[-f=${source:Upstream-Version}]=] ${_owner}
                    OUTPUT_VARIABLE _version ERROR_QUIET)
    list(APPEND _varnhelm_loaded_packages "${_owner} (>= ${_version})")
  endif()
endforeach()
list(REMOVE_DUPLICATES _varnhelm_loaded_packages)
list(JOIN _varnhelm_loaded_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The debug info of a RelWithDebInfo build stays in its .dwo files; the
# package carries none.
set(CPACK_STRIP_FILES ON)
include(CPack)
