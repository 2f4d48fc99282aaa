// Message identifiers of the backup server's command-line client that the bunch
// runs recognise in its output. Kept in one place: the client stand-in used by
// the tests prints them from this header too.
#pragma once

// The three letters that begin every message identifier of the client.
#define QBS_MSG_PREFIX "QBS"
// No object on the server matches the file given.
#define QBS_MSG_NO_OBJECT "QBS1345W"
// Sending an object to the server failed.
#define QBS_MSG_SEND_FAILED "QBS1228E"
