#pragma once
// The memory table and the classes behind it, in one include: the record
// store, the table, blob streams, field lists, indexes and the delta handler.

#include "engine/changes/DeltaHandler.h"
#include "engine/core/BlobStream.h"
#include "engine/core/Common.h"
#include "engine/core/Enums.h"
#include "engine/core/Errors.h"
#include "engine/core/Events.h"
#include "engine/core/MemTable.h"
#include "engine/index/FieldList.h"
#include "engine/index/Index.h"
#include "engine/query/ExprParser.h"
#include "engine/qelMemResEng.h"
#include "engine/qelMemTypes.h"
