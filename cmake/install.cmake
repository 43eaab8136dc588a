# What `cmake --install` puts in place: the programs, the driver's manual page,
# the example systemd unit, the client library (shared and static, its header
# and pkg-config file), the command table and the Python package. A program
# is installed by naming it here.
include(GNUInstallDirs)
set(installed_programs kaldo frsim kaldo-call galmin)
install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/kaldo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/dist/kaldo.service DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(TARGETS libkaldo_shared libkaldo_static LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/client/include/kaldo/client.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kaldo)
install(FILES ${PROJECT_SOURCE_DIR}/client/commands.json DESTINATION ${CMAKE_INSTALL_DATADIR}/kaldo)

# The pkg-config file names the prefix installed into (`--prefix` included),
# so it is written at install time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")  # ${prefix}/..., once the install code has run
  endif()
endforeach()
set(pc_file ${PROJECT_BINARY_DIR}/client/kaldo.pc)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${pc_LIBDIR}\")
  set(includedir \"${pc_INCLUDEDIR}\")
  set(version \"${libkaldo_version}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/client/kaldo.pc.in\" \"${pc_file}\" @ONLY)
")
install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package where Debian's python3 finds it: the distribution's own
# directory under /usr, else the local one of the Python version at hand.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(default_python_dir lib/python3/dist-packages)
else()
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_FOUND)
    set(default_python_dir lib/python3.${Python3_VERSION_MINOR}/dist-packages)
  else()
    set(default_python_dir lib/python3/dist-packages)
  endif()
endif()
set(KALDO_PYTHON_DIR ${default_python_dir} CACHE STRING "Where the Python package kaldo is installed, below the prefix")
file(GLOB python_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/kaldo/*.py)
install(FILES ${python_sources} DESTINATION ${KALDO_PYTHON_DIR}/kaldo)
