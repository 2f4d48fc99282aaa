# The stand-in cluster's set-up commands join the one set-up tool vorq-standin.
if(TARGET vorq-standin)
    file(GLOB STANDIN_CLUSTER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/cluster/*.cpp)
    target_sources(vorq-standin PRIVATE ${STANDIN_CLUSTER_SOURCES})
endif()
