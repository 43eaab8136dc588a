# What `cmake --install` puts in place: the programs with their manual pages,
# the driver's service (the template unit, its helper and its user) in the
# places systemd reads below /usr and /usr/local, and what till programs build
# on: the client library (shared and static, its header and pkg-config file),
# the command table and the Python package. A program is installed by naming
# it here and writing docs/man/<program>.1.
include(GNUInstallDirs)
set(installed_programs kaldo frsim kaldo-call kaldo-status galmin)
install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(TRANSFORM installed_programs PREPEND ${PROJECT_SOURCE_DIR}/docs/man/ OUTPUT_VARIABLE manual_pages)
list(TRANSFORM manual_pages APPEND .1)
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(KALDO ${CMAKE_INSTALL_FULL_BINDIR}/kaldo)
set(BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(LIBEXECDIR ${CMAKE_INSTALL_FULL_LIBEXECDIR})
# Debian 12's debhelper installs the units it finds in /lib/systemd/system.
set(KALDO_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units go (relative: below the prefix)")
foreach(unit kaldo@.service kaldo-status.service kaldo-status.timer)
  configure_file(dist/${unit}.in dist/${unit} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/dist/${unit} DESTINATION ${KALDO_SYSTEMD_UNIT_DIR})
endforeach()
configure_file(dist/serve-instance.in dist/serve-instance @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/dist/serve-instance DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kaldo)
install(FILES dist/kaldo.sysusers DESTINATION lib/sysusers.d RENAME kaldo.conf)
install(FILES dist/kaldo.logrotate DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d RENAME kaldo)

install(TARGETS libkaldo_shared libkaldo_static LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/client/include/kaldo/client.h ${libkaldo_constants_header}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kaldo)
install(FILES ${PROJECT_SOURCE_DIR}/client/commands.json DESTINATION ${CMAKE_INSTALL_DATADIR}/kaldo)

# The C API's pages in section 3, one a group of functions; every other
# function of a group's NAME line gets a page of its own that sources it,
# so that `man kaldo_send` finds kaldo_call(3).
file(GLOB library_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.3)
install(FILES ${library_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
set(page_links_dir ${PROJECT_BINARY_DIR}/man3-links)
file(REMOVE_RECURSE ${page_links_dir})
foreach(page IN LISTS library_pages)
  get_filename_component(page_name ${page} NAME_WE)
  file(STRINGS ${page} page_lines)
  list(FIND page_lines ".SH NAME" at)
  math(EXPR at "${at} + 1")
  list(GET page_lines ${at} name_line)
  string(REGEX REPLACE " \\\\-.*" "" names "${name_line}")
  string(REPLACE "," ";" names "${names}")
  foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    if(NOT name STREQUAL page_name)
      file(WRITE ${page_links_dir}/${name}.3 ".so man3/${page_name}.3\n")
    endif()
  endforeach()
endforeach()
install(DIRECTORY ${page_links_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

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
# What this installation knows of the service, and the package's metadata
# (dist-info) from pyproject.toml, so that importlib.metadata and pip see it.
file(WRITE ${PROJECT_BINARY_DIR}/python/_installed.py
     "# Written at installation: where the service's drivers listen (empty: none).\n"
     "SERVICE_RUNTIME_DIR = \"${KALDO_SERVICE_RUNTIME_DIR}\"\n")
install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py DESTINATION ${KALDO_PYTHON_DIR}/kaldo)
file(READ ${PROJECT_SOURCE_DIR}/python/pyproject.toml pyproject)
foreach(field name version description requires-python)
  string(REGEX MATCH "\n${field} = \"([^\"]*)\"" found "${pyproject}")
  set(py_${field} "${CMAKE_MATCH_1}")
endforeach()
set(dist_info ${PROJECT_BINARY_DIR}/python/${py_name}-${py_version}.dist-info)
file(WRITE ${dist_info}/METADATA
     "Metadata-Version: 2.1\nName: ${py_name}\nVersion: ${py_version}\nSummary: ${py_description}\n"
     "Requires-Python: ${py_requires-python}\n")
install(DIRECTORY ${dist_info} DESTINATION ${KALDO_PYTHON_DIR})
