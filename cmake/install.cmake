# What `cmake --install` puts in place: the programs, the driver's manual page
# and the example systemd unit. A program is installed by naming it here.
include(GNUInstallDirs)
set(installed_programs kaldo frsim kaldo-call galmin)
install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/kaldo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/dist/kaldo.service DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
