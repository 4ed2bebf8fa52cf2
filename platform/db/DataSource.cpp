/*
 * TDataSource stands between one dataset and any number of data links. The dataset sends DataEvent
 * to its sources; each source forwards the event to a copy of its link list and then calls its own
 * handlers, and each link turns events into virtual callbacks such as RecordChanged,
 * DataSetScrolled and LayoutChanged. A source mirrors its dataset's state only while enabled, and
 * its links derive their active and editing flags from that state. Each link keeps firstRecord_,
 * an offset into the dataset's buffer window, so its rows stay on the same records across scrolls.
 * The dataset's buffer count is recomputed from the links whenever a link is added, removed or
 * resized.
 */
#include "platform/db/DataSource.h"

#include "platform/db/DBConsts.h"

#include <algorithm>

namespace lark::db {

namespace {

// Whether `dataset`'s chain of masters passes through `source`.
bool LeadsBackTo(TDataSet* dataset, const TDataSource* source)
{
    // A chain deeper than maxDepth counts as leading back, so a chain that is already circular
    // makes SetDataSet refuse instead of looping forever.
    constexpr int maxDepth = 256;
    TDataSource* current = dataset->GetDataSource();
    for (int depth = 0; current != nullptr; ++depth) {
        if (current == source || depth > maxDepth)
            return true;
        TDataSet* master = current->DataSet();
        if (master == nullptr)
            return false;
        current = master->GetDataSource();
    }
    return false;
}

} // namespace

// ---- TDataSource ----------------------------------------------------------------

TDataSource::TDataSource(rtl::TComponent* owner) : rtl::TComponent(owner) {}

TDataSource::~TDataSource()
{
    Destroying();
    // Handlers may refer to objects already gone; a source being destroyed calls none.
    OnStateChange = nullptr;
    OnDataChange = nullptr;
    OnUpdateData = nullptr;
    // The loop runs over a copy because SetDataSource(nullptr) calls RemoveLink, which erases from
    // links_.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links)
        link->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset)
{
    if (dataset == dataset_)
        return;
    // Attaching a dataset whose masters lead through this source would form a loop of master
    // links.
    if (dataset != nullptr && LeadsBackTo(dataset, this))
        DatabaseError(msg::CircularDataLink, this);
    // Captured before detaching; it decides below whether the links need a deDataSetChange for the
    // new dataset's records.
    const bool wasShowing = state_ != dsInactive;
    if (dataset_ != nullptr) {
        TDataSet* old = dataset_;
        // Cleared before RemoveDataSource, so anything that reads DataSet() during the removal
        // already sees no dataset.
        dataset_ = nullptr;
        old->RemoveDataSource(this);
        // A dataset that is already being destroyed is not asked to drop the free notification.
        if (!old->IsDestroying())
            RemoveFreeNotification(old);
    }
    dataset_ = dataset;
    if (dataset_ != nullptr) {
        FreeNotification(dataset_);
        dataset_->AddDataSource(this);
    }
    NotifyStateChange();
    // When the source shows data both before and after the switch, the state may not change
    // (browse to browse), so UpdateState alone would not refresh the links; deDataSetChange makes
    // them reload their rows.
    if (wasShowing && state_ != dsInactive)
        NotifyLinks(deDataSetChange, 0);
}

void TDataSource::SetEnabled(bool value)
{
    if (value == enabled_)
        return;
    enabled_ = value;
    NotifyStateChange();
}

void TDataSource::Edit()
{
    // Edit takes effect only with AutoEdit on and while the source shows browse state; otherwise
    // nothing happens.
    if (autoEdit_ && state_ == dsBrowse && dataset_ != nullptr)
        dataset_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataset) const
{
    constexpr int maxDepth = 256;
    const TDataSource* current = this;
    // The walk goes from the dataset this source shows to that dataset's master source, then to
    // its dataset, and so on.
    for (int depth = 0; current != nullptr && depth <= maxDepth; ++depth) {
        TDataSet* shown = current->DataSet();
        if (shown == nullptr)
            return false;
        if (shown == dataset)
            return true;
        current = shown->GetDataSource();
    }
    // Reached only by the depth cap while a source remains, so a chain deeper than maxDepth
    // reports linked.
    return current != nullptr;
}

void TDataSource::Notification(rtl::TComponent* component, rtl::TOperation operation)
{
    rtl::TComponent::Notification(component, operation);
    if (operation == rtl::TOperation::opRemove && component != nullptr && component == dataset_)
        SetDataSet(nullptr);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info)
{
    // deUpdateState is handled even while inactive, because it is the event that can make the
    // source active.
    if (event == deUpdateState) {
        NotifyStateChange();
        return;
    }
    if (state_ == dsInactive)
        return;
    NotifyLinks(event, info);
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        // For field and record changes, info is read as the TField* sent with the event.
        if (OnDataChange)
            OnDataChange(*this, reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(*this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(*this);
        break;
    default:
        break;
    }
}

void TDataSource::NotifyLinks(TDataEvent event, std::intptr_t info)
{
    // A copy, because a link's handler may attach or detach links while the loop runs.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links)
        link->DataEvent(event, info);
}

void TDataSource::NotifyStateChange()
{
    // A disabled source, or one with no dataset, reads as dsInactive whatever the dataset's state.
    const TDataSetState state = (dataset_ != nullptr && enabled_) ? dataset_->State() : dsInactive;
    const bool changed = state != state_;
    state_ = state;
    const std::vector<TDataLink*> links = links_;
    // Every link re-derives its state on every call; OnStateChange fires only when the state
    // actually changed.
    for (TDataLink* link : links)
        link->UpdateState();
    if (changed && OnStateChange)
        OnStateChange(*this);
}

void TDataSource::AddLink(TDataLink* link)
{
    links_.push_back(link);
    // The dataset's buffer count is the largest any link asks for, so adding or removing a link
    // can change it.
    if (dataset_ != nullptr)
        dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    if (dataset_ != nullptr)
        dataset_->UpdateBufferCount();
}

int TDataSource::MaxBufferCount() const
{
    int count = 0;
    for (const TDataLink* link : links_)
        count = std::max(count, link->BufferCount());
    return count;
}

// ---- TDataLink ------------------------------------------------------------------

TDataLink::~TDataLink()
{
    if (dataSource_ != nullptr)
        dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* dataSource)
{
    if (dataSource == dataSource_)
        return;
    if (dataSource_ != nullptr)
        dataSource_->RemoveLink(this);
    dataSource_ = dataSource;
    if (dataSource_ != nullptr)
        dataSource_->AddLink(this);
    UpdateState();
}

TDataSet* TDataLink::DataSet() const
{
    // A disabled source hides its dataset from the link, so every accessor below then behaves as
    // if there were no dataset.
    return dataSource_ != nullptr && dataSource_->Enabled() ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool value)
{
    if (value == readOnly_)
        return;
    readOnly_ = value;
    UpdateState();
}

void TDataLink::UpdateState()
{
    const TDataSetState state = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
    SetActive(state != dsInactive);
    // Editing needs a link that is not read-only and a source in edit, insert or set-key state.
    SetEditing(!readOnly_ && (state == dsEdit || state == dsInsert || state == dsSetKey));
}

void TDataLink::SetActive(bool value)
{
    if (value == active_)
        return;
    active_ = value;
    if (value) {
        // On activation the offset restarts at 0, and UpdateRange brings the active record into
        // view before ActiveChanged runs.
        firstRecord_ = 0;
        UpdateRange(0);
    }
    ActiveChanged();
}

void TDataLink::SetEditing(bool value)
{
    if (value == editing_)
        return;
    editing_ = value;
    EditingChanged();
}

void TDataLink::SetBufferCount(int value)
{
    value = std::max(value, 1);
    if (value == bufferCount_)
        return;
    bufferCount_ = value;
    if (TDataSet* dataset = DataSet(); dataset != nullptr && active_) {
        dataset->UpdateBufferCount();
        UpdateRange(0);
    }
}

int TDataLink::RecordCount() const
{
    const TDataSet* dataset = DataSet();
    if (!active_ || dataset == nullptr)
        return 0;
    // Rows visible from the link's top row, clamped to [0, bufferCount_]; e.g. 10 window records,
    // firstRecord_ 7, bufferCount_ 5 gives 3.
    return std::clamp(dataset->recordCount_ - firstRecord_, 0, bufferCount_);
}

int TDataLink::ActiveRecord() const
{
    const TDataSet* dataset = DataSet();
    if (!active_ || dataset == nullptr)
        return 0;
    return dataset->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value)
{
    TDataSet* dataset = DataSet();
    if (!active_ || dataset == nullptr || dataset->recordCount_ == 0)
        return;
    // Writes the dataset's active window index directly, clamped to the window; no scroll or
    // change events are sent.
    dataset->activeRecord_ = std::clamp(value + firstRecord_, 0, dataset->recordCount_ - 1);
}

bool TDataLink::Edit()
{
    if (!readOnly_ && dataSource_ != nullptr)
        dataSource_->Edit();
    return editing_;
}

void TDataLink::UpdateRecord()
{
    if (updating_)
        return;
    // The guard stops re-entry, and Restore clears the flag even when UpdateData throws.
    updating_ = true;
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{updating_};
    UpdateData();
}

int TDataLink::MoveBy(int distance)
{
    TDataSet* dataset = DataSet();
    return dataset != nullptr ? dataset->MoveBy(distance) : 0;
}

bool TDataLink::Bof() const
{
    const TDataSet* dataset = DataSet();
    return dataset == nullptr || dataset->Bof();
}

bool TDataLink::Eof() const
{
    const TDataSet* dataset = DataSet();
    return dataset == nullptr || dataset->Eof();
}

// Returns how far the link's rows moved relative to its records. Example: firstRecord_ 2, shift 1,
// active 3, bufferCount_ 3, 5 records: oldFirst 1, active stays in view, the cap max(0, 5-3)=2 is
// not hit, so firstRecord_ becomes 1 and the result is 0.
int TDataLink::UpdateRange(int shift)
{
    const TDataSet* dataset = DataSet();
    if (dataset == nullptr)
        return 0;
    const int oldFirst = firstRecord_ - shift; // where the old top row's record now is
    int first = oldFirst;
    const int active = dataset->activeRecord_;
    if (active < first)
        first = active;
    if (active >= first + bufferCount_)
        first = active - bufferCount_ + 1;
    first = std::min(first, std::max(0, dataset->recordCount_ - bufferCount_));
    firstRecord_ = std::max(first, 0);
    return firstRecord_ - oldFirst;
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info)
{
    switch (event) {
    case deUpdateState:
        UpdateState();
        break;
    case deFieldChange:
    case deRecordChange:
        // Changes that arrive while the link is writing its own data (updating_) are not echoed
        // back to it.
        if (!updating_)
            RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        // Only deDataSetScroll's info is a shift; the other two events realign with shift 0.
        const int moved = UpdateRange(event == deDataSetScroll ? static_cast<int>(info) : 0);
        if (event == deDataSetScroll)
            DataSetScrolled(moved);
        else if (event == deLayoutChange)
            LayoutChanged();
        else
            DataSetChanged();
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(reinterpret_cast<TField**>(info));
        break;
    default:
        break;
    }
}

// ---- TMasterDataLink ------------------------------------------------------------

TMasterDataLink::TMasterDataLink(TDataSet* detail) : detail_(detail) {}

void TMasterDataLink::SetFieldNames(const std::string& names)
{
    if (names == fieldNames_)
        return;
    fieldNames_ = names;
    // A new name list goes through ActiveChanged so the master fields are rebuilt and the detail
    // is told.
    ActiveChanged();
}

void TMasterDataLink::BuildFields()
{
    fields_.clear();
    TDataSet* master = DataSet();
    if (Active() && master != nullptr && !fieldNames_.empty())
        fields_ = master->GetFieldList(fieldNames_);
}

void TMasterDataLink::ActiveChanged()
{
    BuildFields();
    // A detail that is closed or being destroyed is not notified.
    if (detail_ == nullptr || !detail_->Active() || detail_->IsDestroying())
        return;
    if (Active() && !fields_.empty()) {
        if (OnMasterChange)
            OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::CheckBrowseMode()
{
    if (detail_ != nullptr && detail_->Active())
        detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged()
{
    ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* field)
{
    // Nothing reaches the detail while the master edits search keys, or when no master fields are
    // bound.
    if (DataSource() == nullptr || DataSource()->State() == dsSetKey || detail_ == nullptr || !detail_->Active() ||
        fields_.empty())
        return;
    // A change to one field matters only when it is a master field; a record change (null field)
    // always passes.
    if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end())
        return;
    if (OnMasterChange)
        OnMasterChange();
}

} // namespace lark::db
