# Install rules and the Debian package (cpack -G DEB, or tools/package.sh).
#
# Everything a desktop expects: the three programs, the desktop entry, hicolor icons rendered
# from the skin's SVG (and the tray's symbolic globes), AppStream metainfo, man pages, the
# shell completions of vantrell-cli (written by vantrell-cli itself from its command table),
# the service's systemd unit and nginx example. share/vantrell beside the programs' bin folder
# is what tells an installed program from one run in its build folder.
include(GNUInstallDirs)

set(VT_APP_ID org.vantrell.Vantrell)
set(VT_GEN ${PROJECT_BINARY_DIR}/install-files)
set(VT_DESKTOP_SRC ${PROJECT_SOURCE_DIR}/resources/desktop)
file(MAKE_DIRECTORY ${VT_GEN})

find_program(VT_RSVG rsvg-convert REQUIRED)
find_program(VT_GZIP gzip REQUIRED)

install(TARGETS vantrell vantrell-cli vantrell-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/service/sources.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrell)

# Desktop entry and metainfo.
install(FILES ${VT_DESKTOP_SRC}/${VT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${VT_DESKTOP_SRC}/${VT_APP_ID}.metainfo.xml.in ${VT_GEN}/${VT_APP_ID}.metainfo.xml @ONLY)
install(FILES ${VT_GEN}/${VT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the program's picture at every usual size, scalable, and the on/off globes as
# symbolic icons for panels that draw monochrome.
set(VT_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/skin/vantrell-256.svg)
set(VT_ICON_FILES)
foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
  set(png ${VT_GEN}/icons/${size}x${size}/${VT_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VT_GEN}/icons/${size}x${size}
    COMMAND ${VT_RSVG} -w ${size} -h ${size} -o ${png} ${VT_ICON_SVG}
    DEPENDS ${VT_ICON_SVG} VERBATIM)
  list(APPEND VT_ICON_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${VT_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VT_APP_ID}.svg)
install(FILES ${VT_DESKTOP_SRC}/${VT_APP_ID}-on-symbolic.svg ${VT_DESKTOP_SRC}/${VT_APP_ID}-off-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
# The tray's globes by name, for hosts that draw the icon from D-Bus: a host that draws
# monochrome icons finds the -symbolic ones beside them.
foreach(state IN ITEMS on off)
  if(state STREQUAL on)
    set(svg ${PROJECT_SOURCE_DIR}/resources/skin/globe-00.svg)
  else()
    set(svg ${PROJECT_SOURCE_DIR}/resources/skin/globe-stopped.svg)
  endif()
  foreach(size IN ITEMS 16 22 24 32 48)
    set(png ${VT_GEN}/icons/${size}x${size}/${VT_APP_ID}-${state}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VT_GEN}/icons/${size}x${size}
      COMMAND ${VT_RSVG} -w ${size} -h ${size} -o ${png} ${svg}
      DEPENDS ${svg} VERBATIM)
    list(APPEND VT_ICON_FILES ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endforeach()

# Man pages, compressed as Debian keeps them; vantrell-cli's is written by the program.
set(VT_MAN_FILES)
foreach(page IN ITEMS vantrell vantrell-service)
  configure_file(${PROJECT_SOURCE_DIR}/resources/man/${page}.1 ${VT_GEN}/man/${page}.1 @ONLY)
endforeach()
add_custom_command(OUTPUT ${VT_GEN}/man/vantrell-cli.1
  COMMAND $<TARGET_FILE:vantrell-cli> --man > ${VT_GEN}/man/vantrell-cli.1
  DEPENDS vantrell-cli VERBATIM)
foreach(page IN ITEMS vantrell vantrell-cli vantrell-service)
  add_custom_command(OUTPUT ${VT_GEN}/man/${page}.1.gz
    COMMAND ${VT_GZIP} -9nkf ${VT_GEN}/man/${page}.1
    DEPENDS ${VT_GEN}/man/${page}.1 VERBATIM)
  list(APPEND VT_MAN_FILES ${VT_GEN}/man/${page}.1.gz)
endforeach()
install(FILES ${VT_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions, where each shell looks for a vendor's.
set(VT_COMPLETION_FILES)
foreach(shell IN ITEMS bash zsh fish)
  set(out ${VT_GEN}/completion/${shell})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VT_GEN}/completion
    COMMAND $<TARGET_FILE:vantrell-cli> completion ${shell} > ${out}
    DEPENDS vantrell-cli VERBATIM)
  list(APPEND VT_COMPLETION_FILES ${out})
endforeach()
install(FILES ${VT_GEN}/completion/bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vantrell-cli)
install(FILES ${VT_GEN}/completion/zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _vantrell-cli)
install(FILES ${VT_GEN}/completion/fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        RENAME vantrell-cli.fish)

# The service: its unit (pointing at the installed program and source list) and nginx site.
file(READ ${PROJECT_SOURCE_DIR}/deploy/vantrell-service.service unit)
string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_FULL_BINDIR}/" unit "${unit}")
string(REPLACE "/usr/local/share/vantrell/" "${CMAKE_INSTALL_FULL_DATADIR}/vantrell/" unit "${unit}")
string(REGEX REPLACE "Install the program as [^\n]*\n# file to /etc/systemd/system/, adjust"
       "Adjust (systemctl edit vantrell-service)" unit "${unit}")
file(WRITE ${VT_GEN}/vantrell-service.service "${unit}")
install(FILES ${VT_GEN}/vantrell-service.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/nginx-vantrell.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrell/examples)

# The package's own documents.
string(TIMESTAMP VT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${VT_GEN}/changelog
     "vantrell (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Vantrell ${PROJECT_VERSION}: the tray program, vantrell-cli and vantrell-service.\n\n"
     " -- Vantrell developers <maintainers@vantrell.org>  ${VT_CHANGELOG_DATE}\n")
add_custom_command(OUTPUT ${VT_GEN}/changelog.gz
  COMMAND ${VT_GZIP} -9nkf ${VT_GEN}/changelog DEPENDS ${VT_GEN}/changelog VERBATIM)
install(FILES ${VT_GEN}/changelog.gz ${VT_DESKTOP_SRC}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrell)

add_custom_target(vt_install_files ALL
  DEPENDS ${VT_ICON_FILES} ${VT_MAN_FILES} ${VT_COMPLETION_FILES} ${VT_GEN}/changelog.gz)

# ---- Debian package --------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "Vantrell developers <maintainers@vantrell.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "proxy-switching tray program with a local relay")
# The summary above is the first line; this is the rest.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vantrell lives in the notification area. It runs a relay on 127.0.0.1, points\n"
    "the browsers at it (the desktop's proxy setting of GNOME or KDE, Firefox and\n"
    "Opera) and forwards their traffic through a proxy chosen from public lists or\n"
    "the user's own, switching on request, at random or on a timer. It checks\n"
    "proxies (liveness, anonymity, POST, HTTPS, speed, ping) and puts every browser\n"
    "setting back on exit and after a crash.\n"
    "\n"
    "The package also holds vantrell-cli, the command-line companion, and\n"
    "vantrell-service, the web service that serves the proxy lists.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VT_PRODUCT_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library scan does not see them: Qt's display plugins, the SQL
# drivers of the service's stores, the desktop's openers for links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libqt6sql6-psql, xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
