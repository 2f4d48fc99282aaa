# pcrulesexp: the policy language's command helpers (pc/pcrulesexp.cpp), a
# static archive over zrt alone, so that pcsql can link it without a cycle.
add_library(pcrulesexp STATIC ${CMAKE_SOURCE_DIR}/pc/pcrulesexp.cpp)
add_dependencies(pcrulesexp zeltmsgs)
zelt_target_defaults(pcrulesexp)
target_link_libraries(pcrulesexp PUBLIC zrt)
