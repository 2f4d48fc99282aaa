# qzcallhome: the call-home administration program. Everything but main is
# the library vqcallhome, which its tests link; the program is main over it,
# the command-table shell and the administration library. The stand-in
# connectivity-test class is compiled into yrr/ of the build's image of the
# product commands' directory (remade after every new image).
file(GLOB VQCALLHOME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/admin/vqcallhome/*.cpp)
list(REMOVE_ITEM VQCALLHOME_SOURCES ${CMAKE_SOURCE_DIR}/admin/vqcallhome/vqchmain.cpp)
add_library(vqcallhome STATIC ${VQCALLHOME_SOURCES})
add_dependencies(vqcallhome zeltmsgs)
zelt_target_defaults(vqcallhome)
target_link_libraries(vqcallhome PUBLIC cmdshell vqutils zrt)

add_executable(qzcallhome ${CMAKE_SOURCE_DIR}/admin/vqcallhome/vqchmain.cpp)
zelt_target_defaults(qzcallhome)
target_link_libraries(qzcallhome PRIVATE vqcallhome cmdshell vqutils zrt)
add_dependencies(qzcallhome zeltcat)

find_program(ZELT_JAVAC javac)
set(CALLHOME_JAVA_SRC ${CMAKE_SOURCE_DIR}/platform/callhome/java/ChConnectivityTest.java)
if(ZELT_JAVAC)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/callhome-java.stamp
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/zeltbin/yrr
        COMMAND ${ZELT_JAVAC} -d ${CMAKE_BINARY_DIR}/zeltbin/yrr ${CALLHOME_JAVA_SRC}
        COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/callhome-java.stamp
        DEPENDS ${CALLHOME_JAVA_SRC} ${CMAKE_BINARY_DIR}/zeltbin/.image
        COMMENT "Compiling the stand-in connectivity test")
    add_custom_target(callhome_java ALL DEPENDS ${CMAKE_BINARY_DIR}/callhome-java.stamp)
    add_dependencies(callhome_java zeltbin_image)
endif()
