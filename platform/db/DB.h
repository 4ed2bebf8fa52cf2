#pragma once
// The data-access framework in one include: datasets, field objects,
// definitions, data sources and links, BCD and SQL time stamps.

#include "platform/db/Bcd.h"
#include "platform/db/DBConsts.h"
#include "platform/db/DBTypes.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/Fields.h"
