# Script run at build time: in the commands' image DST, each name of STUBS
# (comma-separated) becomes a symbolic link to the recorder stub-rec beside it,
# and each name of PROGRAMS a link to BIN/NAME.
string(REPLACE "," ";" STUBS "${STUBS}")
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
foreach(name ${STUBS})
    file(CREATE_LINK stub-rec ${DST}/${name} SYMBOLIC)
endforeach()
foreach(name ${PROGRAMS})
    file(CREATE_LINK ${BIN}/${name} ${DST}/${name} SYMBOLIC)
endforeach()
