# Script run at build time: makes DST an image of the product command stand-ins
# of SRC, with symbolic links NAME -> BIN/PROGRAM for each NAME=PROGRAM of LINKS
# (comma-separated).
file(REMOVE_RECURSE ${DST})
file(MAKE_DIRECTORY ${DST})
file(GLOB scripts ${SRC}/*)
foreach(s ${scripts})
    file(COPY ${s} DESTINATION ${DST} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
string(REPLACE "," ";" LINKS "${LINKS}")
foreach(l ${LINKS})
    string(REPLACE "=" ";" pair ${l})
    list(GET pair 0 name)
    list(GET pair 1 prog)
    file(CREATE_LINK ${BIN}/${prog} ${DST}/${name} SYMBOLIC)
endforeach()
