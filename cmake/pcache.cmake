# The cache recovery scan: library pcachescan (every step, so that tests drive them one by
# one) and the program wqpcachescan over it, zrt and the file system's API library.
file(GLOB PCACHESCAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pcache/pc*.cpp)
add_library(pcachescan STATIC ${PCACHESCAN_SOURCES})
zelt_target_defaults(pcachescan)
target_link_libraries(pcachescan PUBLIC zrt vorq)
add_dependencies(pcachescan zeltcat)

add_executable(wqpcachescan ${CMAKE_SOURCE_DIR}/pcache/wqpcachescan.cpp)
zelt_target_defaults(wqpcachescan)
target_link_libraries(wqpcachescan PRIVATE pcachescan zrt vorq)
vorq_exe_rpath(wqpcachescan)
