// Every built-in function node that the grammar and the built-in function
// table construct, in one include: arithmetic, conversions, numeric, string,
// date and conditional functions, aggregates, subqueries, attribute and
// snapshot nodes. Each family lives in a file of its own.
#pragma once

#include "pc/sql/sqlfaggregate.h"
#include "pc/sql/sqlfcase.h"
#include "pc/sql/sqlfcast.h"
#include "pc/sql/sqlfdate.h"
#include "pc/sql/sqlfmath.h"
#include "pc/sql/sqlfnumeric.h"
#include "pc/sql/sqlfsnapid.h"
#include "pc/sql/sqlfstring.h"
#include "pc/sql/sqlfsubquery.h"
#include "pc/sql/sqlfunction.h"
#include "pc/sql/sqlfxattr.h"
