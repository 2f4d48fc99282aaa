/* dmapi.h: the DMAPI calls the image restorer and a stub-making module use. A handle is
 * an opaque byte area of a positive length, made by the library and freed with
 * dm_handle_free. Every call returns 0, or -1 with errno set. Compiles as C and C++. */
#ifndef DMAPI_H
#define DMAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t dm_fsid_t;
typedef uint64_t dm_ino_t;
typedef uint32_t dm_igen_t;

/* The handle of the object at path (its file system id, number and generation). */
int dm_path_to_handle(char* path, void** hanp, size_t* hlenp);
int dm_handle_to_fsid(void* hanp, size_t hlen, dm_fsid_t* fsidp);
int dm_handle_to_ino(void* hanp, size_t hlen, dm_ino_t* inop);
int dm_handle_to_igen(void* hanp, size_t hlen, dm_igen_t* igenp);
int dm_make_handle(dm_fsid_t* fsidp, dm_ino_t* inop, dm_igen_t* igenp, void** hanp, size_t* hlenp);
void dm_handle_free(void* hanp, size_t hlen);

#ifdef __cplusplus
}
#endif

#endif /* DMAPI_H */
