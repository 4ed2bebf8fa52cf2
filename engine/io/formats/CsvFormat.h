#pragma once
// TqelCsvFormat: a table as comma-separated text (RFC 4180), UTF-8.
//
//   Key,Name,Notes\r\n
//   1,"Smith, J.","said ""hi""\r\nand left"\r\n
//   2,,""\r\n
//
// The first line names the fields (written with sfSaveDef, expected with
// sfLoadDef). Records end with CR LF; reading also accepts a bare LF. A value
// holding the separator, a quote, CR or LF is quoted, quotes doubled. A null
// value is an empty unquoted value; an empty text is "" so that it stays
// empty. In a table of one column a null record is thus an empty line: there
// every line is a record, while with more columns blank lines at the end are
// ignored. Numbers and dates follow FormatSettings (floats with every digit
// they need to come back exactly, currency and BCD exact; a time with
// milliseconds gets them after its seconds, "10:30:15.250"); bytes and
// binary blobs are base64; text blobs (memos) are text. A currency text
// outside the currency range is refused. Texts and bytes longer than their
// field are refused (see TruncateLongValues).
//
// Loading into a closed table without field definitions creates one text
// field per header name, as wide as its longest value (a memo beyond
// kMaxTextSize bytes), and opens the table. sfLoadDetermineWidth fills
// LoadFieldWidths with each column's longest value in characters. A record
// with a different number of values than the header, or a broken quote, is
// an error ("Invalid CSV text (...)") and the load adds nothing.
//
// The default CommaTextFormat of every table.

#include "engine/io/StreamFormat.h"

#include <optional>
#include <string>
#include <vector>

namespace lark::engine {

class TqelCsvFormat : public TqelCustomStreamFormat {
public:
    using TqelCustomStreamFormat::TqelCustomStreamFormat;
    std::string ClassName() const override { return "TqelCsvFormat"; }

    static constexpr int kMaxTextSize = 8192;

    char Separator() const { return FSeparator; }
    void SetSeparator(char Value) { FSeparator = Value; }

protected:
    void WriteDefinitions(TqelCustomMemTable& Table) override;
    void WriteRecords(TqelCustomMemTable& Table) override;
    void ListLoadFieldIds(TqelCustomMemTable& Table, rtl::TStringList& Ids, int Situation) override;
    void SelectLoadFields(TqelCustomMemTable& Table, int Situation) override;
    void MatchLoadField(TqelCustomMemTable& Table, const std::string& FieldId, int IdCount, int IdPosition,
                        int& FieldIndex, int Situation) override;
    void ReadDefinitions(TqelCustomMemTable& Table) override;
    void ReadRecords(TqelCustomMemTable& Table) override;

private:
    using TRow = std::vector<std::optional<std::string>>; // nullopt: null
    // Reads the next record of FText from FPos; false at the end.
    bool NextRow(TRow& Row);
    void WriteValue(std::string& Line, const std::optional<std::string>& Value) const;
    std::optional<std::string> ValueText(db::TField& Field) const;
    // Number: the record's position in the input, counting from 1.
    void SetValue(TqelCustomMemTable& Table, TqelRecord& Record, db::TField& Field, const std::string& Text,
                  std::int64_t Number) const;
    // The longest value of each column, in characters, over all records.
    std::vector<int> ColumnWidths();

    char FSeparator = ',';
    std::string FText;
    std::size_t FPos = 0;
    std::size_t FEnd = 0; // where the records end (blank lines after them are none)
    std::size_t FRecordsStart = 0;
    int FLine = 0;
    std::vector<std::string> FHeader;
};

} // namespace lark::engine
