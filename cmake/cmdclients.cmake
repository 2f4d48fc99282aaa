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
