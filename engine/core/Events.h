#pragma once
// Event types of the engine. An event is a std::function: empty means
// unassigned, and handlers get their parameters in the documented order;
// parameters the handler may change are references.

#include "engine/core/Enums.h"
#include "platform/db/DBTypes.h"

#include <cstdint>
#include <functional>

namespace lark::rtl {
class TStream;
class Variant;
} // namespace lark::rtl

namespace lark::db {
class TDataSet;
class TField;
} // namespace lark::db

namespace lark::engine {

class TqelCustomMemTable;
class TqelIndex;
class TqelCustomDeltaHandler;

using TqelOnProgress = std::function<void(db::TDataSet* DataSet, int Percentage, TqelProgressCode Code)>;
using TqelOnSetupField = std::function<void(db::TDataSet* DataSet, db::TField* Field, std::uint8_t& FieldFlags)>;
using TqelOnSetupFieldProperties = std::function<void(db::TDataSet* DataSet, db::TField* Field)>;
// The handler may point ResultBuffer at bytes of its own (the engine never
// frees them) and set Size to their count.
using TqelOnCompressField = std::function<void(db::TDataSet* DataSet, db::TField* Field, const std::uint8_t* Buffer,
                                               int& Size, const std::uint8_t*& ResultBuffer)>;
using TqelOnDecompressField = TqelOnCompressField;
using TqelOnCompress =
    std::function<void(TqelCustomMemTable* Dataset, rtl::TStream* UnCompressedStream, rtl::TStream* CompressedStream)>;
using TqelOnDeCompress = std::function<void(TqelCustomMemTable* Dataset, rtl::TStream* CompressedStream,
                                            rtl::TStream* DeCompressedStream)>;
using TqelOnCompareFields = std::function<void(
    const db::TDataSet* DataSet, const db::TField* AFld, const void* KeyField, const void* AField,
    db::TFieldType FieldType, int FieldSize, int KeyFieldBytes, int FieldBytes, TqelifoOptions Options,
    bool& FullCompare, int& Result)>;
using TqelOnFilterIndex = std::function<void(db::TDataSet* DataSet, TqelIndex* Index, bool& Accept)>;
using TqelOnUserAggregate = std::function<void(db::TDataSet* DataSet, int UserFunction, int Count, double Value,
                                               double& Accumulator)>;
using TqelOnLoadRecord = std::function<void(db::TDataSet* DataSet, bool& Accept)>;
using TqelOnSaveRecord = TqelOnLoadRecord;
using TqelOnLoadField = std::function<void(db::TDataSet* DataSet, int FieldNo, db::TField* Field)>;
using TqelOnSaveField = TqelOnLoadField;
using TqelOnLoad = std::function<void(db::TDataSet* DataSet, TqelMemTableStorageType StorageType, rtl::TStream* Stream)>;
using TqelOnSave = TqelOnLoad;
using TqelDeltaHandlerGetValue =
    std::function<void(TqelCustomDeltaHandler* ADeltaHandler, db::TField* AField, rtl::Variant& AValue)>;

} // namespace lark::engine
