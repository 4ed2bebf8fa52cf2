#pragma once
// TDataSource connects a dataset to data-aware controls; TDataLink is a
// control's (or a detail dataset's) connection to a data source.
//
// A data source owns nothing: it refers to its dataset (and hears when that is
// destroyed) and keeps the list of its links, which unregister themselves.
// A link sees a slice of the dataset's buffer window: BufferCount rows from
// its first record, ActiveRecord being the dataset's active record relative
// to that first row. Setting ActiveRecord points the dataset's active record
// at another row of the slice (so fields read that row) until it is set back.
// Not thread-safe.

#include "platform/db/DataSet.h"
#include "platform/rtl/Component.h"

#include <functional>
#include <string>
#include <vector>

namespace lark::db {

class TDataLink;

using TNotifyEvent = std::function<void()>;
using TDataChangeEvent = std::function<void(TDataSource&, TField*)>;
using TDataSourceNotifyEvent = std::function<void(TDataSource&)>;

class TDataSource : public rtl::TComponent {
public:
    explicit TDataSource(rtl::TComponent* owner = nullptr);
    ~TDataSource() override;
    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* DataSet() const { return dataset_; }
    // EDatabaseError "Circular datalinks are not allowed" when `dataset`'s
    // chain of master data sources passes through this one.
    void SetDataSet(TDataSet* dataset);
    // A disabled source reports dsInactive and its links see no dataset.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // Whether Edit (controls starting to type) puts the dataset into edit mode.
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool value) { autoEdit_ = value; }
    TDataSetState State() const { return state_; }
    // Starts editing when AutoEdit is on and the dataset is browsing.
    void Edit();
    bool IsLinkedTo(TDataSet* dataset) const;

    TDataSourceNotifyEvent OnStateChange;
    TDataChangeEvent OnDataChange;
    TDataSourceNotifyEvent OnUpdateData;

protected:
    void Notification(rtl::TComponent* component, rtl::TOperation operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;

    // Called by the dataset for every event; forwards to the links.
    void DataEvent(TDataEvent event, std::intptr_t info);
    void NotifyLinks(TDataEvent event, std::intptr_t info);
    void NotifyStateChange();
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);
    // The largest BufferCount of the links (0 without links).
    int MaxBufferCount() const;

    TDataSet* dataset_ = nullptr;
    bool enabled_ = true;
    bool autoEdit_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink*> links_; // not owned
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);
    // The data source's dataset while the source is enabled, else nullptr.
    TDataSet* DataSet() const;
    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);

    // Rows this link shows; the dataset keeps at least the largest count.
    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    // Rows of the link's slice that hold records (0..BufferCount).
    int RecordCount() const;
    // The dataset's active record relative to the slice (0 when inactive).
    int ActiveRecord() const;
    void SetActiveRecord(int value);

    // Starts editing through the data source (AutoEdit); true when editing.
    bool Edit();
    // Writes pending control edits (UpdateData) unless already doing so.
    void UpdateRecord();
    int MoveBy(int distance);
    bool Bof() const;
    bool Eof() const;

protected:
    // Notifications, overridden by controls. The base does nothing.
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // The slice moved by `distance` records (positive: toward later records).
    virtual void DataSetScrolled(int distance) { (void)distance; DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField** field) { (void)field; }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void UpdateData() {}

    // Dispatches one dataset event to the notifications above.
    virtual void DataEvent(TDataEvent event, std::intptr_t info);

private:
    friend class TDataSource;

    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    // Keeps the dataset's active record inside the slice; returns the
    // number of records the slice's first row moved.
    int UpdateRange(int shift);

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
};

// The link of a detail dataset to its master: FieldNames names the master's
// linking fields, Fields are those field objects while the master is active.
class TMasterDataLink : public TDataLink {
public:
    // `detail` is the dataset that follows the master (not owned).
    explicit TMasterDataLink(TDataSet* detail);

    TDataSet* Detail() const { return detail_; }
    const std::string& FieldNames() const { return fieldNames_; }
    // Rebuilds Fields when the master is active; a missing name raises the
    // master's "Field '%s' not found".
    void SetFieldNames(const std::string& names);
    const std::vector<TField*>& Fields() const { return fields_; }

    // Called when the master moves or a linking field changes.
    TNotifyEvent OnMasterChange;
    // Called when the master closes or the source goes away.
    TNotifyEvent OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    // In any state but dsSetKey, and for a change of any field (nullptr) or
    // of a linking field: OnMasterChange.
    void RecordChanged(TField* field) override;

private:
    void BuildFields();

    TDataSet* detail_;
    std::string fieldNames_;
    std::vector<TField*> fields_;
};

} // namespace lark::db
