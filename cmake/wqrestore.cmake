# The fileset restore: library wqrestore (util/restore, one source per
# concern, without the program's main) and the program wqrestorefileset.
file(GLOB WQRESTORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/util/restore/*.cpp)
list(REMOVE_ITEM WQRESTORE_SOURCES ${CMAKE_SOURCE_DIR}/util/restore/wqrestorefileset.cpp)
add_library(wqrestore STATIC ${WQRESTORE_SOURCES})
add_dependencies(wqrestore zeltmsgs)
zelt_target_defaults(wqrestore)
target_link_libraries(wqrestore PUBLIC pcrulesexp zrt vorq)
target_link_libraries(wqrestore PUBLIC vorqpath)

add_executable(wqrestorefileset ${CMAKE_SOURCE_DIR}/util/restore/wqrestorefileset.cpp)
zelt_target_defaults(wqrestorefileset)
target_link_libraries(wqrestorefileset PRIVATE wqrestore pcrulesexp zrt vorq)
vorq_exe_rpath(wqrestorefileset)
add_dependencies(wqrestorefileset zeltcat)
# The build image of the product commands' directory links to the program.
add_dependencies(zeltbin_image wqrestorefileset)

# The find-inode command the restore's plan runs for clone parents kept in a snapshot.
add_executable(wqfindinode ${CMAKE_SOURCE_DIR}/platform/findinode/wqfindinode.cpp)
zelt_target_defaults(wqfindinode)
target_link_libraries(wqfindinode PRIVATE vorq)
vorq_exe_rpath(wqfindinode)

