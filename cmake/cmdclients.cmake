# The thin clients of the daemon command protocol: one program each, over zcmd
# and zrt; those that write error-log records link zcmd_errlog first.
set(CMDCLIENT_HELPERS ${CMAKE_SOURCE_DIR}/cfgmgr/fsetjunction.cpp)
foreach(prog wqchpolicy wqcmd wqusercmd wqlinkfileset wqunlinkfileset)
    add_executable(${prog} ${CMAKE_SOURCE_DIR}/cfgmgr/${prog}.cpp ${CMDCLIENT_HELPERS})
    zelt_target_defaults(${prog})
    zcmd_link_errlog(${prog})
    target_link_libraries(${prog} PRIVATE zcmd zrt vorq)
    vorq_exe_rpath(${prog})
    add_dependencies(${prog} zeltcat)
endforeach()

# The image of /usr/qrv/zelt/bin that the namespace runner binds: the product
# command stand-ins of platform/zeltbin and links to our clients under their
# product names (the names and aliases of wqcmd's and wqusercmd's tables; wqctl
# stays the stand-in script, which the engine needs without a daemon).
set(WQCMD_NAMES wqaddpdisk wqadddisk wqauth wqchcarrier wqchdisk qzchdisk wqchpdisk wqchrecgroup
    wqchfs qzchfs wqchmgr qzchmgr wqchpool wqcrfileset wqcrrecgroup wqcrfs wqcrvdisk wqdbfs
    wqdbvdisk wqdefquotaoff qzdefquotaoff wqdefquotaon qzdefquotaon wqdefragfs qzdefragfs
    wqdeldisk wqdelfileset wqdelpdisk wqdelrecgroup wqdelfs wqdelvdisk wqdiag qzdiag wqdsh
    wqfileid wqfsck qzfsck wqfsctl qzfsctl wqinjectfs wqlspdisk wqlsrecgroup
    wqlsrecoverygroupevents wqlsvdisk wqnsddiscover wqnsdrediscover wqperf wqquotaoff qzquotaoff
    wqquotaon qzquotaon wqremount qzremount wqressnapshot qzrestorefs wqrestripefs qzrestripefs
    wqrpldisk wqunmount wqexpelnode qzexpelnode wqrecgroupserver wqcheckquota qzcheckquota
    wqdefedquota qzdefedquota wqrepquota qzrepquota wqchstoragepool wqchqos qzchqos wqlsqos qzlsqos
    wqloadkeymgr wqydrlslsec)
set(WQUSERCMD_NAMES wqchfileset qzchfileset wqdf qzdf wqlsdisk qzlsdisk wqlsfileset qzlsfileset
    wqlsfs qzlsfs wqlspolicy qzlspolicy wqlssnapshot qzlssnapshot wqnsdaccess wqsnapdir qzsnapdir
    wqstatus wqcrsnapshot qzcrsnapshot wqdelsnapshot qzdelsnapshot wqedquota qzedquota wqlspool
    qzlspool)
# wqpcache keeps the stub error log of zrt: it writes no error-log records.
add_executable(wqpcache ${CMAKE_SOURCE_DIR}/cfgmgr/wqpcache.cpp ${CMDCLIENT_HELPERS})
zelt_target_defaults(wqpcache)
target_link_libraries(wqpcache PRIVATE zcmd zrt vorq)
vorq_exe_rpath(wqpcache)
add_dependencies(wqpcache zeltcat)

set(ZELTBIN_LINKS wqchpolicy=wqchpolicy wqpcache=wqpcache wqlinkfileset=wqlinkfileset wqunlinkfileset=wqunlinkfileset)
foreach(n ${WQCMD_NAMES})
    list(APPEND ZELTBIN_LINKS ${n}=wqcmd)
endforeach()
foreach(n ${WQUSERCMD_NAMES})
    list(APPEND ZELTBIN_LINKS ${n}=wqusercmd)
endforeach()
# The test probe that the remote-execution stand-in runs on a node (execvqprobe).
list(APPEND ZELTBIN_LINKS vqprobe=vqprobe)
# The call-home program, which the remote-execution stand-in runs on a node (execqzcallhome_2).
list(APPEND ZELTBIN_LINKS qzcallhome=qzcallhome)
# The fileset restore, which the policy engine calls back in its work units.
list(APPEND ZELTBIN_LINKS wqrestorefileset=wqrestorefileset)
# The policy engine, which the restore and the helpers start from there.
list(APPEND ZELTBIN_LINKS wqapolicy=wqapolicy)
string(REPLACE ";" "," ZELTBIN_LINK_ARG "${ZELTBIN_LINKS}")
file(GLOB ZELTBIN_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/zeltbin/*)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/zeltbin/.image
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/platform/zeltbin -DDST=${CMAKE_BINARY_DIR}/zeltbin
            -DBIN=${CMAKE_BINARY_DIR}/bin -DLINKS=${ZELTBIN_LINK_ARG}
            -P ${CMAKE_SOURCE_DIR}/cmake/zeltbin_image.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/zeltbin/.image
    DEPENDS ${ZELTBIN_SCRIPTS} ${CMAKE_SOURCE_DIR}/cmake/zeltbin_image.cmake
    COMMENT "Making the image of the product commands' directory")
add_custom_target(zeltbin_image ALL DEPENDS ${CMAKE_BINARY_DIR}/zeltbin/.image)
add_dependencies(zeltbin_image wqcmd wqusercmd wqchpolicy wqlinkfileset wqunlinkfileset wqpcache)
