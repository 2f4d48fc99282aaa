# xam: the file-system services behind the extended SQL functions of a policy
# run (extended attributes, ACL text, external tables, snapshot ids, event
# sending), over pcpolicy, pcsql, the runtime and the libvorq stand-in.
file(GLOB XAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/util/xam/*.cpp)
if(XAM_SOURCES AND TARGET pcpolicy)
    add_library(xam STATIC ${XAM_SOURCES})
    add_dependencies(xam zeltmsgs)
    zelt_target_defaults(xam)
    target_link_libraries(xam PUBLIC pcpolicy pcsql zrt vorq vorqpath)
endif()
