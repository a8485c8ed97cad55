# Install layout for a print server.
#
# CUPS runs filters only from its own server directory and lists models
# (lpinfo -m) from its data directory, whatever the install prefix, so both
# come from cups-config; packagers can set them, and DESTDIR applies as usual.
#   filter        ${QV_CUPS_SERVERBIN}/filter/qv_rastertogdi
#   PPDs          ${QV_CUPS_DATADIR}/model/qv_rastertogdi/*.ppd
#                 (models qv_rastertogdi/qv_rastertogdi.ppd and
#                  qv_rastertogdi/qv_rastertogdi-pdf.ppd)
#   decoder       ${CMAKE_INSTALL_BINDIR}/qvpdl-decode (tools/CMakeLists.txt)
#   configuration /etc/qv_rastertogdi.conf, only when there is none yet, and
#                 always as an example in ${CMAKE_INSTALL_DOCDIR}
include(GNUInstallDirs)

function(qv_cups_config_dir flag fallback result)
  set(dir ${fallback})
  find_program(QV_CUPS_CONFIG_PROGRAM cups-config)
  if(QV_CUPS_CONFIG_PROGRAM)
    execute_process(COMMAND ${QV_CUPS_CONFIG_PROGRAM} ${flag}
      OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(status EQUAL 0 AND IS_ABSOLUTE "${answer}")
      set(dir ${answer})
    endif()
  endif()
  set(${result} ${dir} PARENT_SCOPE)
endfunction()

qv_cups_config_dir(--serverbin /usr/lib/cups detected_serverbin)
qv_cups_config_dir(--datadir /usr/share/cups detected_datadir)
set(QV_CUPS_SERVERBIN ${detected_serverbin} CACHE PATH
  "CUPS server binaries directory; the filter goes to its filter/ folder")
set(QV_CUPS_DATADIR ${detected_datadir} CACHE PATH
  "CUPS data directory; the PPDs go to its model/qv_rastertogdi/ folder")
set(QV_CUPS_FILTER_DIR ${QV_CUPS_SERVERBIN}/filter)
set(QV_CUPS_MODEL_DIR ${QV_CUPS_DATADIR}/model/qv_rastertogdi)
# The filter reads this fixed path.
set(QV_CONFIG_DIR /etc)
set(QV_CONFIG_NAME qv_rastertogdi.conf)

# cupsd refuses filters that anyone but root can change: 0755 and 0644.
install(TARGETS qv_rastertogdi RUNTIME DESTINATION ${QV_CUPS_FILTER_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
              WORLD_READ WORLD_EXECUTE)
install(FILES ppd/qv_rastertogdi.ppd ppd/qv_rastertogdi-pdf.ppd
  DESTINATION ${QV_CUPS_MODEL_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES config/${QV_CONFIG_NAME} DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME ${QV_CONFIG_NAME}.example)

# An administrator's configuration is never overwritten (nor one that is a
# symbolic link); file(INSTALL) adds DESTDIR to the absolute destination.
install(CODE "
  set(qv_config \"\$ENV{DESTDIR}${QV_CONFIG_DIR}/${QV_CONFIG_NAME}\")
  if(EXISTS \"\${qv_config}\" OR IS_SYMLINK \"\${qv_config}\")
    message(STATUS \"Keeping: \${qv_config}\")
  else()
    file(INSTALL DESTINATION \"${QV_CONFIG_DIR}\" TYPE FILE
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      FILES \"${PROJECT_SOURCE_DIR}/config/${QV_CONFIG_NAME}\")
  endif()
")
