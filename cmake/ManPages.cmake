# Manual pages, with this build's version and CUPS directories filled in.
include(GNUInstallDirs)

function(qv_man_page name section)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.${section})
  configure_file(${PROJECT_SOURCE_DIR}/man/${name}.${section}.in ${page} @ONLY)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

qv_man_page(qvpdl-decode 1)
qv_man_page(qv_rastertogdi 7)
qv_man_page(qv_rastertogdi.conf 5)
if(TARGET qv-printer-app)
  qv_man_page(qv-printer-app 1)
endif()
