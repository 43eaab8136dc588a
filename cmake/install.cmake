# What `cmake --install` puts in place: the programs with their manual pages,
# and the driver's service (the template unit, its helper and its user), in
# the places systemd reads below /usr and /usr/local. A program is installed
# by naming it here and writing docs/man/<program>.1.
include(GNUInstallDirs)
set(installed_programs kaldo frsim kaldo-call galmin)
install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(TRANSFORM installed_programs PREPEND ${PROJECT_SOURCE_DIR}/docs/man/ OUTPUT_VARIABLE manual_pages)
list(TRANSFORM manual_pages APPEND .1)
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(KALDO ${CMAKE_INSTALL_FULL_BINDIR}/kaldo)
set(LIBEXECDIR ${CMAKE_INSTALL_FULL_LIBEXECDIR})
configure_file(dist/serve-instance.in dist/serve-instance @ONLY)
configure_file(dist/kaldo@.service.in dist/kaldo@.service @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/dist/serve-instance DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kaldo)
install(FILES ${PROJECT_BINARY_DIR}/dist/kaldo@.service DESTINATION lib/systemd/system)
install(FILES dist/kaldo.sysusers DESTINATION lib/sysusers.d RENAME kaldo.conf)
