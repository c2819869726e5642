# Run by `cmake --install`: writes the desktop entry, the autostart entry and
# the D-Bus service file for the prefix being installed to (which `--prefix` may change after the
# build was configured) and installs them. Set before it runs:
# LUMIDEX_RESOURCES (this folder), LUMIDEX_STAGE (a scratch folder in the
# build) and LUMIDEX_BINDIR (the programs' folder, relative to the prefix).

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(program "${prefix}/${LUMIDEX_BINDIR}/lumidex")

# An Exec value: a path of plain characters as it is, any other quoted, with
# the characters quoting reserves escaped and every backslash doubled for the
# entry's string syntax.
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(LUMIDEX_EXEC "${program}")
else()
  string(REPLACE "\\" "\\\\" quoted "${program}")
  foreach(reserved "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" quoted "${quoted}")
  endforeach()
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(LUMIDEX_EXEC "\"${quoted}\"")
endif()

# The bus reads Exec as a shell would, without running one: a path of plain
# characters as it is, any other between single quotes.
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(LUMIDEX_DBUS_EXEC "${program}")
else()
  string(REPLACE "'" "'\\''" quoted "${program}")
  set(LUMIDEX_DBUS_EXEC "'${quoted}'")
endif()

# Autostart entries are read from the user's configuration folder and from
# /etc/xdg: an install into the home folder starts at the user's login, one
# into /usr or /usr/local at everyone's, any other keeps it inside its prefix.
set(home "$ENV{HOME}")
string(FIND "${prefix}/" "${home}/" inHome)
if(home AND inHome EQUAL 0)
  set(config "$ENV{XDG_CONFIG_HOME}")
  if(NOT config MATCHES "^/")
    set(config "${home}/.config")
  endif()
  set(autostart "${config}/autostart")
elseif(prefix MATCHES "^/usr(/local)?/?$")
  set(autostart "/etc/xdg/autostart")
else()
  set(autostart "${prefix}/etc/xdg/autostart")
endif()

set(id com.zelsoftware.Lumidex)
configure_file("${LUMIDEX_RESOURCES}/${id}.desktop.in" "${LUMIDEX_STAGE}/applications/${id}.desktop" @ONLY)
configure_file("${LUMIDEX_RESOURCES}/${id}-autostart.desktop.in" "${LUMIDEX_STAGE}/autostart/${id}.desktop" @ONLY)
file(INSTALL "${LUMIDEX_STAGE}/applications/${id}.desktop" DESTINATION "${prefix}/share/applications")
file(INSTALL "${LUMIDEX_STAGE}/autostart/${id}.desktop" DESTINATION "${autostart}")
# The session bus starts the installed program when the desktop's search
# calls Lumidex and none runs.
configure_file("${LUMIDEX_RESOURCES}/${id}.service.in" "${LUMIDEX_STAGE}/services/${id}.service" @ONLY)
file(INSTALL "${LUMIDEX_STAGE}/services/${id}.service" DESTINATION "${prefix}/share/dbus-1/services")
