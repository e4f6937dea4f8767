# Run by `cmake --install`: the template unit with the paths of the prefix it
cmake_policy(SET CMP0054 NEW)
# is installed under (given at install time with --prefix, so not known when
# the build was configured). SOURCE: the template; BINDIR, SYSCONFDIR: as
# GNUInstallDirs names them, relative to the prefix or absolute.
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(dir BINDIR SYSCONFDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(full_${dir} "${${dir}}")
  elseif(dir STREQUAL "SYSCONFDIR" AND prefix STREQUAL "/usr")
    set(full_${dir} "/etc")
  else()
    set(full_${dir} "${prefix}/${${dir}}")
  endif()
endforeach()
set(CMAKE_INSTALL_FULL_BINDIR "${full_BINDIR}")
set(VANTISH_CONFIG_FOLDER "${full_SYSCONFDIR}/vantish/colour")
set(target "$ENV{DESTDIR}${prefix}/lib/systemd/system/vantish-colour@.service")
message(STATUS "Installing: ${target}")
configure_file("${SOURCE}" "${target}" @ONLY)
