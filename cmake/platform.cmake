# Stand-ins for the platform pieces that are absent on a development machine.
# kmod_standin: the device seam behind /dev/trace0 and /dev/ss0, linked into zrt.
# zeltd-standin: the tool that writes the daemon's segment image.
file(GLOB KMOD_STANDIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/kmod/*.cpp)
if(KMOD_STANDIN_SOURCES)
    add_library(kmod_standin STATIC ${KMOD_STANDIN_SOURCES})
    zelt_target_defaults(kmod_standin)
    target_link_libraries(zrt PUBLIC kmod_standin)
endif()

file(GLOB ZELTD_STANDIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/zeltd/*.cpp)
if(ZELTD_STANDIN_SOURCES)
    add_executable(zeltd-standin ${ZELTD_STANDIN_SOURCES})
    zelt_target_defaults(zeltd-standin)
    target_link_libraries(zeltd-standin PRIVATE zrt)
endif()
