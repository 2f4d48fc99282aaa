# The one message table yields the default texts the code compiles against
# (generated/zelt_msgs.h) and the gencat source of share/zelt.cat.
set(ZELT_MSGTAB ${CMAKE_SOURCE_DIR}/classes/basic/zelt.msgtab)
set(ZELT_GEN_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ZELT_GEN_DIR} ${CMAKE_BINARY_DIR}/share)

find_program(GENCAT_EXE gencat REQUIRED)

add_custom_command(
    OUTPUT ${ZELT_GEN_DIR}/zelt_msgs.h ${ZELT_GEN_DIR}/zelt.msg
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/msgtab.py
            ${ZELT_MSGTAB} ${ZELT_GEN_DIR}/zelt_msgs.h ${ZELT_GEN_DIR}/zelt.msg
    DEPENDS ${ZELT_MSGTAB} ${CMAKE_SOURCE_DIR}/cmake/msgtab.py
    COMMENT "Generating message defaults from zelt.msgtab")

add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/share/zelt.cat
    COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/share/zelt.cat
    COMMAND ${GENCAT_EXE} ${CMAKE_BINARY_DIR}/share/zelt.cat ${ZELT_GEN_DIR}/zelt.msg
    DEPENDS ${ZELT_GEN_DIR}/zelt.msg
    COMMENT "Compiling zelt.cat")

add_custom_target(zeltmsgs DEPENDS ${ZELT_GEN_DIR}/zelt_msgs.h)
add_custom_target(zeltcat ALL DEPENDS ${CMAKE_BINARY_DIR}/share/zelt.cat)
