# The protocol shells qzobj, qzzex, qznfs and qzuserauth: command-table shells
# over cmdshell that run the protocol scripts of /usr/qrv/zelt/bin. Their
# shared main steps are the library protoshell.
add_library(protoshell STATIC ${CMAKE_SOURCE_DIR}/admin/protocol/protomain.cpp)
add_dependencies(protoshell zeltmsgs)
zelt_target_defaults(protoshell)
target_link_libraries(protoshell PUBLIC cmdshell zrt)

set(PROTOSHELL_PROGRAMS qzobj qzzex qznfs qzuserauth)
foreach(p ${PROTOSHELL_PROGRAMS})
    add_executable(${p} ${CMAKE_SOURCE_DIR}/admin/protocol/${p}.cpp)
    zelt_target_defaults(${p})
    target_link_libraries(${p} PRIVATE protoshell)
endforeach()

# The scripts that the shells run, as recording stand-ins (stub-rec) in the
# build's image of the product commands' directory, and the shells themselves
# there under their names (other programs run /usr/qrv/zelt/bin/qzzex). The
# image is made anew whenever its own stamp changes, so these links follow it.
set(PROTOSHELL_SCRIPTS
    qzzexobjcrbase qzzexobjchcfg qzzexobjaccess qzzexobjaccesslinkfset qzzexobjlscfg qzzexobjmr
    qzzexobjlsstoragepolicy qzzexobjcrstoragepolicy qzzexobjchstoragepolicy qzzexobjdepstoragepolicy
    qzzexobjs3
    qzzexservice qzzexnode qzzexlog qzzexnetlsaddress qzzexnetaddaddress qzzexnetdeladdress
    qzzexnetmvaddress qzzexnetchaddress qzchconfig
    qzzexnfslsexport qzzexnfscrexport qzzexnfsdelexport qzzexnfschexport qzzexnfsloadexport
    qzzexnfslscfg qzzexnfschcfg
    qzzexuserauthcrservice qzzexuserauthckservice qzzexuserauthlsservice qzzexuserauthrmservice)
string(REPLACE ";" "," PROTOSHELL_STUB_ARG "${PROTOSHELL_SCRIPTS}")
string(REPLACE ";" "," PROTOSHELL_PROGRAM_ARG "${PROTOSHELL_PROGRAMS}")
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/zeltbin/.protoshell
    COMMAND ${CMAKE_COMMAND} -DDST=${CMAKE_BINARY_DIR}/zeltbin -DBIN=${CMAKE_BINARY_DIR}/bin
            -DSTUBS=${PROTOSHELL_STUB_ARG} -DPROGRAMS=${PROTOSHELL_PROGRAM_ARG}
            -P ${CMAKE_SOURCE_DIR}/cmake/protoshell_links.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/zeltbin/.protoshell
    DEPENDS ${CMAKE_BINARY_DIR}/zeltbin/.image ${CMAKE_SOURCE_DIR}/cmake/protoshell_links.cmake
    COMMENT "Linking the protocol shells and their script stand-ins into the commands' image")
add_custom_target(protoshell_links ALL DEPENDS ${CMAKE_BINARY_DIR}/zeltbin/.protoshell)
add_dependencies(protoshell_links zeltbin_image ${PROTOSHELL_PROGRAMS})
