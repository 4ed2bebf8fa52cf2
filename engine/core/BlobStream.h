#pragma once
// TqelBlobStream: a memory stream over one blob field's value in the record
// image field access addresses when the stream is created.
//
// Owns: its bytes (as a memory stream). It keeps pointers into the work
// buffer and into the stored record the buffer shows; it must be destroyed
// before that buffer is moved, refilled or freed (field objects create and
// free blob streams within one read or write).
//
// Values written reach the record buffer only on destruction (write-back),
// through the table's OnCompressBlobStream when assigned. An empty blob is
// stored as null. Errors in the write-back go to the application's exception
// handler; the destructor never throws.
//
// Thread safety: creation takes the store's lock; load, write and write-back
// run without it, in the thread that uses the table.

#include "engine/core/MemTable.h"
#include "platform/rtl/Streams.h"

namespace lark::engine {

class TqelBlobStream : public rtl::TMemoryStream {
public:
    // Field must be a blob field of an open memory table; for a mode other
    // than bmRead the field must be writable and the table editing.
    TqelBlobStream(db::TBlobField* Field, db::TBlobStreamMode Mode);
    ~TqelBlobStream() override;

    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Empties the stream and the value in the work buffer (null), modified.
    void Truncate();

private:
    void LoadValue();
    void WriteBack();

    TqelRecord* FWorkBuffer = nullptr;  // not owned
    TqelRecord* FTableRecord = nullptr; // not owned; nil when the buffer names no stored record
    db::TBlobField* FField;
    TqelCustomMemTable* FDataSet;
    db::TBlobStreamMode FMode;
    int FFieldNo;
    bool FModified = false;
    std::uint8_t* FpWorkBufferField = nullptr;
    std::uint8_t* FpTableRecordField = nullptr;
    std::uint8_t* FpWorkBufferBlob = nullptr;  // address of the handle in the work buffer
    std::uint8_t* FpTableRecordBlob = nullptr; // address of the handle in the stored record
};

} // namespace lark::engine
