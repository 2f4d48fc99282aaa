#!/usr/bin/env bats
# ctest-label: standin
# The library's surface as programs see it: libvorq.so exports only vorq_ names (and the
# cache's kernel call wqattr), the
# product header compiles on its own as C and as C++, and programs find the library
# through their RPATH.

lib() { echo "$ZELT_BUILD_DIR/lib/libvorq.so"; }

@test "libvorq.so exports only vorq_ names and wqattr" {
    run nm -D --defined-only "$(lib)"
    [ "$status" -eq 0 ]
    names=$(echo "$output" | awk 'NF == 3 { print $3 }')
    [ -n "$names" ]
    others=$(echo "$names" | grep -v '^vorq_' | grep -vx wqattr || true)
    [ -z "$others" ] || { echo "also exported: $others"; false; }
    # Every call of the header is there.
    for f in vorq_lib_init vorq_get_fssnaphandle_by_name vorq_stat vorq_statfs64 vorq_statfspool \
             vorq_getpoolname vorq_quotactl vorq_qos_set vorq_igetstoragepool vorq_igetfilesetname \
             vorq_get_fset_masks vorq_get_fssnapid_from_fssnaphandle vorq_get_snapid_from_fssnaphandle64 \
             vorq_get_snapdirname vorq_get_snapid_from_fssnaphandle wqattr; do
        echo "$names" | grep -qx "$f" || { echo "missing $f"; false; }
    done
}

@test "vorq.h compiles as C and as C++" {
    inc="$ZELT_SOURCE_DIR/platform/libvorq/include"
    for std in c99 c11; do
        echo '#include "vorq.h"
int main(void) { vorq_iattr64_t a; (void)a; return vorq_lib_init(0); }' > "$BATS_TEST_TMPDIR/t.c"
        run cc -std=$std -Wall -Wextra -Werror -pedantic -I"$inc" -c "$BATS_TEST_TMPDIR/t.c" -o "$BATS_TEST_TMPDIR/t.o"
        [ "$status" -eq 0 ] || { echo "$std: $output"; false; }
    done
    echo '#include "vorq.h"
#include "vorq_standin.h"
int main() { vorq_direntx64_t d{}; return d.d_version + vorq_lib_init(0); }' > "$BATS_TEST_TMPDIR/t.cpp"
    for std in c++17 c++20; do
        run c++ -std=$std -Wall -Wextra -Werror -pedantic -I"$inc" -c "$BATS_TEST_TMPDIR/t.cpp" -o "$BATS_TEST_TMPDIR/t.o"
        [ "$status" -eq 0 ] || { echo "$std: $output"; false; }
    done
}

@test "the tools find the library through \$ORIGIN/../lib" {
    for exe in vorq-standin vorqprobe; do
        run readelf -d "$ZELT_BIN_DIR/$exe"
        [ "$status" -eq 0 ]
        echo "$output" | grep -E 'R(UN)?PATH' | grep -q '\$ORIGIN/../lib' || { echo "$exe: $output"; false; }
    done
    run env -u LD_LIBRARY_PATH "$ZELT_BIN_DIR/vorqprobe" help
    [ "$status" -eq 0 ]
}
