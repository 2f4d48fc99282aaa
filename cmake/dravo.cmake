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
