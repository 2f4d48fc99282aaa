# The backup helper: the library buhelper (shadow database, its record services
# and the keyword jobs) and the program wqbuhelper.
add_library(buhelper STATIC
    ${CMAKE_SOURCE_DIR}/util/backup/buClientOptions.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/buExecBunch.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/buFiles.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/buKeywords.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/buMigDiff.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/buRebuildVerify.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/buShadow.cpp
    ${CMAKE_SOURCE_DIR}/util/backup/buUpdateShadow.cpp)
zelt_target_defaults(buhelper)
target_link_libraries(buhelper PUBLIC pcrulesexp zrt)

add_executable(wqbuhelper ${CMAKE_SOURCE_DIR}/util/backup/wqbuhelper.cpp)
zelt_target_defaults(wqbuhelper)
target_link_libraries(wqbuhelper PRIVATE buhelper)

# The backup client's stand-in for the tests of the bunch runs.
add_executable(qbs-standin ${CMAKE_SOURCE_DIR}/platform/qbsclient/qbs-standin.cpp)
zelt_target_defaults(qbs-standin)
