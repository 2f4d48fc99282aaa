# The image tools: the format library dravo, the archive writer wqdrvff, the index
# lister wqdrvindex and the image restorer wqimgrestore (with the DMAPI stand-in and a
# test stub module), and the image-stream stand-ins imgstream-gen and imgstream-sink.
# The image tools use nothing of the runtime library.
add_library(dravo STATIC
    ${CMAKE_SOURCE_DIR}/util/backup/dravo.cpp)
zelt_target_defaults(dravo)

add_executable(wqdrvff ${CMAKE_SOURCE_DIR}/util/backup/dravoFlatFile.cpp)
zelt_target_defaults(wqdrvff)
target_link_libraries(wqdrvff PRIVATE dravo)

add_executable(wqdrvindex ${CMAKE_SOURCE_DIR}/util/backup/dravoIndex.cpp)
zelt_target_defaults(wqdrvindex)
target_link_libraries(wqdrvindex PRIVATE dravo)

add_executable(imgstream-gen ${CMAKE_SOURCE_DIR}/tests/tools/imgstream/imgstream_gen.cpp)
zelt_target_defaults(imgstream-gen)
target_link_libraries(imgstream-gen PRIVATE dravo vorq)
vorq_exe_rpath(imgstream-gen)

add_executable(imgstream-sink ${CMAKE_SOURCE_DIR}/tests/tools/imgstream/imgstream_sink.cpp)
zelt_target_defaults(imgstream-sink)
target_link_libraries(imgstream-sink PRIVATE dravo)

# DMAPI stand-in and the test stub module (dlopen'ed by the restorer).
add_library(dmapi SHARED ${CMAKE_SOURCE_DIR}/platform/dmapi/dmapi.cpp)
zelt_target_defaults(dmapi)
set_target_properties(dmapi PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    BUILD_RPATH "${VORQ_RPATH}")
target_link_libraries(dmapi PRIVATE vorq)

add_library(stubmod SHARED ${CMAKE_SOURCE_DIR}/tests/tools/stubmod/stubmod.cpp)
zelt_target_defaults(stubmod)
set_target_properties(stubmod PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    BUILD_RPATH "${VORQ_RPATH}")
target_link_libraries(stubmod PRIVATE dmapi)

# The restorer's walk and control, shared by the program and its tests.
add_library(dravowalk STATIC
    ${CMAKE_SOURCE_DIR}/util/backup/dravoWalk.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/dravoCount.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/dravoRestoreCtl.cpp)
zelt_target_defaults(dravowalk)
target_link_libraries(dravowalk PUBLIC dravo vorq dmapi ${CMAKE_DL_LIBS})

add_executable(wqimgrestore ${CMAKE_SOURCE_DIR}/util/backup/dravoRestore.cpp)
zelt_target_defaults(wqimgrestore)
target_link_libraries(wqimgrestore PRIVATE dravowalk)
vorq_exe_rpath(wqimgrestore)
