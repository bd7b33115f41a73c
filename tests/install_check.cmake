# Installs the build into a scratch prefix and checks that the programs, the menu entry and the
# icon are there, that the menu entry starts a program that was installed, and that systemd
# accepts the scheduled run's units.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/Vereveda bin/vereveda-cli share/applications/vereveda.desktop
             share/icons/hicolor/48x48/apps/vereveda.png
             share/icons/hicolor/256x256/apps/vereveda.png lib/systemd/system/vereveda.service
             lib/systemd/system/vereveda.timer)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/vereveda.desktop exec REGEX "^Exec=")
string(REPLACE "Exec=" "" exec "${exec}")
if(NOT EXISTS ${PREFIX}/bin/${exec})
  message(FATAL_ERROR "the menu entry runs '${exec}', which is not installed")
endif()
file(STRINGS ${PREFIX}/share/applications/vereveda.desktop icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=vereveda")
  message(FATAL_ERROR "the menu entry names icon '${icon}'")
endif()

find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${PREFIX}/lib/systemd/system/vereveda.service
                          ${PREFIX}/lib/systemd/system/vereveda.timer
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify: ${out}")
  endif()
else()
  message(FATAL_ERROR "systemd-analyze is missing (Debian package systemd)")
endif()
