# Installs pravolo-server's systemd unit and its options file. It runs at install time because the
# unit names the program by its installed path, which is known only then: /usr in the packages,
# the chosen prefix otherwise. Expects PRAVOLO_UNIT_SOURCE, PRAVOLO_DEFAULTS_SOURCE,
# PRAVOLO_WORK_DIR, PRAVOLO_BINDIR and PRAVOLO_UNIT_DIR (the last two relative to the prefix).

string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
# Like GNUInstallDirs: the configuration of a /usr installation lives in /etc.
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()

set(PRAVOLO_SERVER_BINARY "${prefix}/${PRAVOLO_BINDIR}/pravolo-server")
set(PRAVOLO_SERVER_DEFAULTS "${sysconfdir}/default/pravolo-server")
configure_file("${PRAVOLO_UNIT_SOURCE}" "${PRAVOLO_WORK_DIR}/pravolo-server.service" @ONLY)
# Several instances on one machine, on a shared database: pravolo-server@<port>.service.
configure_file("${PRAVOLO_TEMPLATE_UNIT_SOURCE}" "${PRAVOLO_WORK_DIR}/pravolo-server@.service" @ONLY)

file(INSTALL "${PRAVOLO_WORK_DIR}/pravolo-server.service" "${PRAVOLO_WORK_DIR}/pravolo-server@.service"
     DESTINATION "${prefix}/${PRAVOLO_UNIT_DIR}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${PRAVOLO_DEFAULTS_SOURCE}" DESTINATION "${sysconfdir}/default" RENAME pravolo-server
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
