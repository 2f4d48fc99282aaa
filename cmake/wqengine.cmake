# The policy engine's libraries. wqrun: the run services and settings
# (util/run), over zrt, pcrulesexp (shell quoting) and the libvorq stand-in.
# wqengine: candidate records, lists and their streams (util/cand) and the
# scan's shared texts (util/scan), over wqrun. Sources are globbed per folder.
file(GLOB WQRUN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/util/run/*.cpp)
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/wqapolicy.cpp)
# The work service sits over the candidate and scan layers: into wqengine.
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xservice.cpp)
# The combined connection streams and bunch serving too.
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/combolist.cpp ${CMAKE_SOURCE_DIR}/util/run/pdrrqs.cpp)
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xsserv.cpp)
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xsclient.cpp)
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xsclientdirscan.cpp)
# The directory-scan receivers feed the walk's queues: into wqengine.
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/dirscanmasterrecvr.cpp
    ${CMAKE_SOURCE_DIR}/util/run/dirscanslaverecvr.cpp)
# The directory-scan master balances the walk's queues, and the serving
# thread's directory-scan phase drives it: into wqengine.
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/dirscanmaster.cpp
    ${CMAKE_SOURCE_DIR}/util/run/xsservdirscan.cpp)
# The bucketed inode scan evaluates with the scan's visitor: into wqengine.
list(REMOVE_ITEM WQRUN_SOURCES ${CMAKE_SOURCE_DIR}/util/run/bisnslip.cpp ${CMAKE_SOURCE_DIR}/util/run/bismaster.cpp)
add_library(wqrun STATIC ${WQRUN_SOURCES})
add_dependencies(wqrun zeltmsgs)
zelt_target_defaults(wqrun)
target_link_libraries(wqrun PUBLIC pcrulesexp zrt vorq ${CMAKE_DL_LIBS})

# util/run/exec: the execution of chosen candidates and the visitor's file
# actions; run control by folder, but over the candidate and scan layers, so
# compiled into wqengine (wqrun stays below them).
file(GLOB WQENGINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/util/cand/*.cpp
    ${CMAKE_SOURCE_DIR}/util/scan/*.cpp ${CMAKE_SOURCE_DIR}/util/run/exec/*.cpp
    ${CMAKE_SOURCE_DIR}/util/run/driver/*.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xservice.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/combolist.cpp ${CMAKE_SOURCE_DIR}/util/run/pdrrqs.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xsserv.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xsclient.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/xsclientdirscan.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/dirscanmasterrecvr.cpp
    ${CMAKE_SOURCE_DIR}/util/run/dirscanslaverecvr.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/dirscanmaster.cpp
    ${CMAKE_SOURCE_DIR}/util/run/xsservdirscan.cpp)
list(APPEND WQENGINE_SOURCES ${CMAKE_SOURCE_DIR}/util/run/bisnslip.cpp ${CMAKE_SOURCE_DIR}/util/run/bismaster.cpp)
if(WQENGINE_SOURCES)
    add_library(wqengine STATIC ${WQENGINE_SOURCES})
    add_dependencies(wqengine zeltmsgs)
    zelt_target_defaults(wqengine)
    target_link_libraries(wqengine PUBLIC wqrun xam pcpolicy pcsql zrt vorq)
endif()

# The policy engine program: main over the run services and the run driver
# (util/run/driver, in wqengine with the execution).
add_executable(wqapolicy ${CMAKE_SOURCE_DIR}/util/run/wqapolicy.cpp)
zelt_target_defaults(wqapolicy)
target_link_libraries(wqapolicy PRIVATE wqengine wqrun pcrulesexp zrt vorq)
vorq_exe_rpath(wqapolicy)
add_dependencies(wqapolicy zeltcat)
# The build image of the product commands' directory links to the program.
add_dependencies(zeltbin_image wqapolicy)
