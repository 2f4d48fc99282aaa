# qzsmb: the SMB administration program, on the older framework build of
# vqutils (selected by the profile object the program defines). The program
# object and its commands are a library of their own for the unit tests.
add_library(vqsmb STATIC ${CMAKE_SOURCE_DIR}/admin/vqsmb/vqsmb.cpp ${CMAKE_SOURCE_DIR}/admin/vqsmb/vqsmbcmds.cpp)
zelt_target_defaults(vqsmb)
target_link_libraries(vqsmb PUBLIC vqutils)
add_executable(qzsmb ${CMAKE_SOURCE_DIR}/admin/vqsmb/qzsmb.cpp)
zelt_target_defaults(qzsmb)
target_link_libraries(qzsmb PRIVATE vqsmb)
