# pcsql: the embedded SQL engine (values, status codes, parser, nodes,
# iterators and functions), one static archive over zrt.
file(GLOB PCSQL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pc/sql/*.cpp)
if(PCSQL_SOURCES)
    add_library(pcsql STATIC ${PCSQL_SOURCES})
    add_dependencies(pcsql zeltmsgs)
    zelt_target_defaults(pcsql)
    target_link_libraries(pcsql PUBLIC zrt)
endif()
