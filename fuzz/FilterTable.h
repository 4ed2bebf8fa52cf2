#pragma once
// The table both filter fuzz targets evaluate against: one field of every
// scalar, text, blob and binary type the engine stores, named by single
// letters so that random texts meet them, and three records (values, nulls,
// other values). The table is destroyed at exit: left alive, the records'
// out-of-line values (whose handles sit unaligned in the record bytes) would
// look leaked to the leak checker.

#include "engine/qelMemTable.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lark::fuzz {

inline engine::TqelMemTable& FilterTable()
{
    static const std::unique_ptr<engine::TqelMemTable> table = [] {
        using namespace lark::db;
        const std::vector<std::pair<TFieldType, int>> types = {
            {ftString, 20},    {ftSmallint, 0}, {ftInteger, 0},      {ftWord, 0},       {ftBoolean, 0},
            {ftFloat, 0},      {ftCurrency, 0}, {ftBCD, 4},          {ftDate, 0},       {ftTime, 0},
            {ftDateTime, 0},   {ftBytes, 8},    {ftVarBytes, 8},     {ftAutoInc, 0},    {ftBlob, 0},
            {ftMemo, 0},       {ftFixedChar, 5}, {ftWideString, 20}, {ftLargeint, 0},   {ftGuid, 38},
            {ftTimeStamp, 0},  {ftFMTBcd, 4},   {ftFixedWideChar, 5}, {ftWideMemo, 0},  {ftLongWord, 0},
            {ftShortint, 0},   {ftByte, 0},     {ftExtended, 0},     {ftSingle, 0},     {ftOraTimeStamp, 0},
        };
        auto t = std::make_unique<engine::TqelMemTable>();
        for (std::size_t i = 0; i < types.size(); ++i) {
            const std::string name = i < 26 ? std::string(1, static_cast<char>('a' + i))
                                             : std::string(2, static_cast<char>('a' + i - 26));
            t->FieldDefs().Add(name, types[i].first, types[i].second);
        }
        t->Open();
        const char* values[][2] = {{"12", "John"}, {"-3", "\xC3\xA4" "b"}};
        for (const auto& pair : values) {
            t->Append();
            for (int i = 0; i < t->FieldCount(); ++i) {
                TField* field = t->Fields()[i];
                const TFieldType type = field->DataType();
                std::string text = pair[0];
                if (type == ftString || type == ftMemo || type == ftFixedChar || type == ftWideString ||
                    type == ftFixedWideChar || type == ftWideMemo || type == ftBlob || type == ftBytes ||
                    type == ftVarBytes)
                    text = pair[1];
                else if (type == ftDate || type == ftDateTime || type == ftTimeStamp || type == ftOraTimeStamp)
                    text = "3/15/2024";
                else if (type == ftTime)
                    text = "10:20:30";
                else if (type == ftBoolean)
                    text = "True";
                else if (type == ftGuid)
                    text = "{00000000-0000-0000-0000-000000000012}";
                try {
                    if (type != ftAutoInc)
                        field->SetAsString(text);
                } catch (const rtl::Exception&) {
                }
            }
            t->Post();
            t->Append(); // a record of nulls after each
            t->Post();
        }
        return t;
    }();
    return *table;
}

} // namespace lark::fuzz
