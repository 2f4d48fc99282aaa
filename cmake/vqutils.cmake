# vqutils: the administration utility library (program object, command
# definitions and validation, tables, traces, file access, command runner).
# It takes only the message catalog look-up and the time stamp from zrt.
file(GLOB VQUTILS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/admin/vqutils/*.cpp)
add_library(vqutils STATIC ${VQUTILS_SOURCES})
add_dependencies(vqutils zeltmsgs)
zelt_target_defaults(vqutils)
target_link_libraries(vqutils PUBLIC zrt)
