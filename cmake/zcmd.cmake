# zcmd: the client side of the daemon command protocol (command object and
# its request handlers, encoded argument lists, child-process pipes, the
# command trace, the audit records of changing commands), over zrt.
# zcmd_errlog: the error-log records that replace zrt's stubs; programs link it whole (see zcmd_link_errlog) so that its
# definitions win over the stubs that zrt's own objects pull in; it must come
# before zrt on the link line (call it before linking zrt).
file(GLOB ZCMD_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/cfgmgr/bigendarglist*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/cmdobj*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/cmdrequests*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/cmdpipes*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/cmdtrace*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/qzCliAudit*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/pcachechunk*.cpp)
add_library(zcmd STATIC ${ZCMD_SOURCES})
zelt_target_defaults(zcmd)
target_link_libraries(zcmd PUBLIC zrt)

add_library(zcmd_errlog STATIC ${CMAKE_SOURCE_DIR}/cfgmgr/errlog.cpp)
zelt_target_defaults(zcmd_errlog)
target_link_libraries(zcmd_errlog PUBLIC zrt)

function(zcmd_link_errlog tgt)
    target_link_libraries(${tgt} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zcmd_errlog>")
endfunction()

# The daemon stand-in plays the daemon's side of the protocol with zcmd's
# encoder and carries out commands on the file-system stand-in.
if(TARGET zeltd-standin)
    target_link_libraries(zeltd-standin PRIVATE zcmd vorq)
    vorq_exe_rpath(zeltd-standin)
endif()

# The stand-in daemon's script parser on its own, for its fuzz target.
add_library(zeltd_script STATIC ${CMAKE_SOURCE_DIR}/platform/zeltd/script.cpp)
zelt_target_defaults(zeltd_script)
