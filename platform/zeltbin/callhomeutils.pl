#!/bin/sh
# callhomeutils.pl: the legacy call-home helper script. The stand-in records
# its call through stub-rec (its presence is what qzcallhome checks first) and
# answers from stub/callhomeutils.pl.out and .rc.
STUB_REC_NAME=callhomeutils.pl exec "${0%/*}/stub-rec" "$@"
