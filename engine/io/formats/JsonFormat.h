#pragma once
// TqelJsonFormat: a table as one JSON document (UTF-8).
//
//   {"format": "larkspan-table", "version": 1,
//    "fields": [{"name": "Key", "type": "ftInteger", "size": 0, "required": false}, ...],
//    "indexes": [{"name": "ByKey", "fields": "Key", "options": 2,
//                 "descFields": "", "caseInsFields": ""}],
//    "records": [{"Key": 1, "Name": "Ann", "Photo": "iVBORw0..."}, {"Key": 2, "Name": null}]}
//
// "fields" lists the written fields with their types (sfSaveDef adds size and
// required); "indexes" comes with sfSaveIndexDef. A record is an object by
// field name: null is null, integers and floats are numbers (a float that is
// not finite is the text "NaN", "Infinity" or "-Infinity"), booleans are
// booleans, bytes and binary blobs base64 text, time stamps
// "YYYY-MM-DD hh:mm:ss.zzz", date-times their number of days, BCD decimals
// "-12.3400", everything else text. A text or memo value that is not valid
// UTF-8 is {"base64": "..."} with its bytes, so that it comes back as it
// was (a field name that is not UTF-8 is refused when saving). A text too
// long for its field, or one with a zero character (\u0000) for a string
// field, is refused (see TruncateLongValues). A newer "version" is refused.
// Parsing and writing go through nlohmann::json; any malformed document or
// value raises EMemTableError "Invalid JSON table (...)" and the load adds
// nothing.
// Loading into a closed table with sfLoadDef takes "fields" (and "indexes"
// with sfLoadIndexDef) and opens it.

#include "engine/io/StreamFormat.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace lark::engine {

class TqelJsonFormat : public TqelCustomStreamFormat {
public:
    explicit TqelJsonFormat(rtl::TComponent* AOwner = nullptr);
    ~TqelJsonFormat() override;
    std::string ClassName() const override { return "TqelJsonFormat"; }

    static constexpr int kVersion = 1;

protected:
    void WriteDefinitions(TqelCustomMemTable& Table) override;
    void WriteRecords(TqelCustomMemTable& Table) override;
    void ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int Situation) override;
    void MatchLoadField(TqelCustomMemTable& Table, const std::string& FieldId, int IdCount, int IdPosition,
                        int& FieldIndex, int Situation) override;
    void ReadDefinitions(TqelCustomMemTable& Table) override;
    void ReadRecords(TqelCustomMemTable& Table) override;

private:
    struct TState; // the document being read
    void SetValue(TqelCustomMemTable& Table, TqelRecord& Record, db::TField& Field, const nlohmann::json& Value,
                  std::size_t Number);
    std::unique_ptr<TState> FState;
};

} // namespace lark::engine
