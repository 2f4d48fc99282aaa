# cmdshell: the command-table shell of the administration programs, plain
# procedural code with a C interface; it takes only CatGets from zrt.
file(GLOB CMDSHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/admin/cmdshell/*.cpp)
add_library(cmdshell STATIC ${CMDSHELL_SOURCES})
add_dependencies(cmdshell zeltmsgs)
zelt_target_defaults(cmdshell)
target_link_libraries(cmdshell PUBLIC zrt)
