#pragma once
// TqelCustomDeltaHandler: walks a memory table's records once and tells, for
// each, how it changed since the last checkpoint (inserted, modified, deleted
// or unchanged), with the record's current values and its values at the
// checkpoint. An application subclasses it and overrides the change callbacks
// to act on each change; the walk itself changes nothing.
//
// Owns nothing. It refers to at most one table (DataSet), set through the
// table's DeltaHandler property or directly; removing either component clears
// the link. During Resolve it refers to the stored record being reported and
// to the oldest version of that record, both owned by the table's store.
//
// Thread safety: Resolve holds the store's lock for the whole walk, callbacks
// included, and runs the callbacks on the calling thread.

#include "engine/core/Events.h"
#include "engine/qelMemTypes.h"
#include "platform/db/DBTypes.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Variant.h"

#include <string>

namespace lark::db {
class TField;
}

namespace lark::engine {

class TqelCustomMemTable;

class TqelCustomDeltaHandler : public rtl::TComponent {
public:
    explicit TqelCustomDeltaHandler(rtl::TComponent* AOwner = nullptr);
    // Tells the table while this is still a delta handler.
    ~TqelCustomDeltaHandler() override;
    std::string ClassName() const override { return "TqelCustomDeltaHandler"; }

    // The change callbacks, in this order of declaration; they do nothing
    // here. BeforeRecord and AfterRecord run once per record around its
    // change callbacks (AfterRecord also when one of them raised). A change
    // callback may set State to another state and Retry to true: the callback
    // of that state follows for the same record.
    virtual void BeforeRecord() {}
    virtual void ResolveInsert(bool& Retry, db::TUpdateStatus& State);
    virtual void ResolveDelete(bool& Retry, db::TUpdateStatus& State);
    virtual void ResolveModify(bool& Retry, db::TUpdateStatus& State);
    virtual void ResolveUnmodified(bool& Retry, db::TUpdateStatus& State);
    virtual void AfterRecord() {}
    // Reports every record of the table's store, in slot order (RecordID),
    // by its state since the checkpoint:
    //   inserted and deleted since       unmodified
    //   deleted                          deleted
    //   inserted (and perhaps edited)    inserted
    //   otherwise                        the record's own state
    // AttachedAutoRefresh is off during the walk; when it was on, every open
    // table of the store in browse state is refreshed afterwards, also when
    // a callback raised (its error then passes on and the records after it
    // are not reported).
    virtual void Resolve();

    // The table; writing it does not change the table's DeltaHandler.
    TqelCustomMemTable* DataSet() const { return FDataSet; }
    void SetDataSet(TqelCustomMemTable* Value);
    // Adjusts every current value handed out.
    TqelDeltaHandlerGetValue OnGetValue;

    // Every member below but RecNo and UniqueRecID raises EMemTableError
    // "Delta handler is not assigned to any memorytables." without a table.
    // The values are those of the record being reported: Values the current
    // ones (passed through OnGetValue), OrigValues those at the checkpoint;
    // Null for a null field. A name no field has raises the framework's
    // field-not-found error. A record that has left the store since it was
    // reported raises "No current record.".
    int FieldCount() const;
    rtl::Variant GetValues(int Index);
    rtl::Variant GetOrigValues(int Index);
    rtl::Variant GetValuesByName(const std::string& Name);
    rtl::Variant GetOrigValuesByName(const std::string& Name);
    std::string GetFieldNames(int Index) const;
    db::TField* GetFields(int Index) const;
    TqelFieldArray GetAllFields() const;
    // The reported record's position in the table's current index, counted
    // from 1 as the table's RecNo counts; 0 when the index does not list it
    // (a deleted record) or no record was reported.
    int RecNo() const;
    // The reported record's unique number; -1 when none was reported.
    int UniqueRecID() const;

protected:
    void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;

private:
    void CheckDataSet() const;
    // Calls the callback of State once; it may change State for a retry.
    void Dispatch(db::TUpdateStatus& State, bool& Retry);
    void ReportRecord(TqelRecord* ARecord);
    // The field's value in the reported record (Current) or in its oldest
    // version, read through the table's field access.
    rtl::Variant ReadValue(db::TField* Field, bool Current);
    // The reported record and its oldest version, or nullptr when none was
    // reported; raises "No current record." when it has left the store.
    TqelRecord* ReportedRecord(bool Current) const;

    TqelCustomMemTable* FDataSet = nullptr; // not owned
    TqelRecord* FPRecord = nullptr;         // owned by the store
    TqelRecord* FPOrigRecord = nullptr;     // FPRecord or its oldest version
};

} // namespace lark::engine
