# zrt: the common runtime library, one static archive. Sources are picked up
# by folder; each hook stub lives in an object of its own so that a program's
# own definition replaces it.
file(GLOB ZRT_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/classes/basic/*.cpp
    ${CMAKE_SOURCE_DIR}/pc/fc/*.cpp
    ${CMAKE_SOURCE_DIR}/tasking/*.cpp
    ${CMAKE_SOURCE_DIR}/tasking/linux/*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/clem*.cpp
    ${CMAKE_SOURCE_DIR}/cfgmgr/getopt*.cpp
    ${CMAKE_SOURCE_DIR}/util/workfile*.cpp ${CMAKE_SOURCE_DIR}/util/stringvctrseq*.cpp)
add_library(zrt STATIC ${ZRT_SOURCES})
add_dependencies(zrt zeltmsgs)
zelt_target_defaults(zrt)
target_link_libraries(zrt PUBLIC Threads::Threads m)
