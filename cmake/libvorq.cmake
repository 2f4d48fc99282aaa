# The file system's API library stand-in and what goes with it.
# vorq: libvorq.so in lib/, only vorq_ names (and wqattr) exported (hidden visibility otherwise);
# executables find it through the RPATH $ORIGIN/../lib. vorqpath: the path-number seam,
# stand-in flavour unless VORQ_REAL_PLATFORM=ON. Sources are globbed per folder, so new
# files need no edit here.
option(VORQ_REAL_PLATFORM "Build vorqpath for the real platform (fstat numbers)" OFF)

set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(VORQ_RPATH "$ORIGIN/../lib")

file(GLOB VORQ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/libvorq/src/*.cpp)
add_library(vorq SHARED ${VORQ_SOURCES})
zelt_target_defaults(vorq)
target_include_directories(vorq PUBLIC ${CMAKE_SOURCE_DIR}/platform/libvorq/include)
set_target_properties(vorq PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    OUTPUT_NAME vorq)
# The version script keeps the C++ runtime's weak symbols out of the export table too.
set(VORQ_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/libvorq.map)
# wqattr is the one exported name besides vorq_*: the cache's generic kernel call.
file(WRITE ${VORQ_VERSION_SCRIPT} "{ global: vorq_*; wqattr; local: *; };\n")
# clang leaves a sanitizer's runtime to the executable, so a sanitized
# library of a clang build keeps references to it undefined.
set(VORQ_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (ZELT_SANITIZE OR ZELT_TSAN OR ZELT_FUZZ))
    set(VORQ_NO_UNDEFINED)
endif()
target_link_options(vorq PRIVATE -Wl,--version-script=${VORQ_VERSION_SCRIPT} ${VORQ_NO_UNDEFINED})
set_property(TARGET vorq APPEND PROPERTY LINK_DEPENDS ${VORQ_VERSION_SCRIPT})
target_link_libraries(vorq PRIVATE Threads::Threads)

function(vorq_exe_rpath tgt)
    set_target_properties(${tgt} PROPERTIES BUILD_RPATH "${VORQ_RPATH}" INSTALL_RPATH "${VORQ_RPATH}")
endfunction()

file(GLOB VORQPATH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/vorqpath/*.cpp)
add_library(vorqpath STATIC ${VORQPATH_SOURCES})
zelt_target_defaults(vorqpath)
target_include_directories(vorqpath PUBLIC ${CMAKE_SOURCE_DIR}/platform/vorqpath)
if(VORQ_REAL_PLATFORM)
    target_compile_definitions(vorqpath PRIVATE VORQPATH_REAL=1)
else()
    target_link_libraries(vorqpath PUBLIC vorq)
endif()

file(GLOB VORQ_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/libvorq/tools/*.cpp)
add_executable(vorq-standin ${VORQ_TOOL_SOURCES})
zelt_target_defaults(vorq-standin)
target_link_libraries(vorq-standin PRIVATE vorq)
vorq_exe_rpath(vorq-standin)

file(GLOB VORQPROBE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tools/vorqprobe/*.cpp)
add_executable(vorqprobe ${VORQPROBE_SOURCES})
zelt_target_defaults(vorqprobe)
target_link_libraries(vorqprobe PRIVATE vorq)
vorq_exe_rpath(vorqprobe)
