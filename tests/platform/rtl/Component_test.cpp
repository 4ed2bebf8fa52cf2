#include "platform/rtl/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::rtl {
namespace {

// Logs the notifications it receives and drops its reference when told.
class TWatcher : public TComponent {
public:
    using TComponent::TComponent;
    TComponent* Watched = nullptr;
    std::vector<std::string>* Log = nullptr;
    ~TWatcher() override
    {
        if (Watched)
            RemoveFreeNotification(Watched);
    }

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        if (Log)
            Log->push_back(Name() + (operation == TOperation::opInsert ? " +" : " -") + component->Name());
        if (operation == TOperation::opRemove && component == Watched)
            Watched = nullptr;
    }
};

TEST(Component, OwnerDestroysOwnedComponentsAndDeletingOneUnlinksIt)
{
    auto* owner = new TComponent;
    auto* a = new TComponent(owner);
    auto* b = new TComponent(owner);
    a->SetName("A");
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->FindComponent("a"), a);
    delete a;
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(owner->Components(0), b);
    delete owner; // must free b; the leak checker of the sanitizer build catches a miss
}

TEST(Component, NamesAreUniqueWithinOwnerIgnoringCase)
{
    TComponent owner;
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    a->SetName("Grid");
    EXPECT_THROW(b->SetName("GRID"), EComponentError);
    EXPECT_EQ(b->Name(), "");
    b->SetName("Grid2");
    a->SetName("grid"); // renaming itself is fine
    EXPECT_EQ(owner.FindComponent("GRID"), a);
}

TEST(Component, OwnerAndSiblingsHearOfInsertAndRemove)
{
    std::vector<std::string> log;
    TWatcher owner;
    owner.SetName("Owner");
    owner.Log = &log;
    auto* sibling = new TWatcher(&owner);
    sibling->SetName("Sib");
    sibling->Log = &log;
    log.clear();

    auto* newcomer = new TComponent;
    newcomer->SetName("New");
    owner.InsertComponent(newcomer);
    delete newcomer;
    EXPECT_EQ(log, (std::vector<std::string>{"Owner +New", "Sib +New", "Owner -New", "Sib -New"}));
}

TEST(Component, FreeNotificationReachesComponentsOfOtherOwners)
{
    TComponent formA;
    auto* watched = new TComponent(&formA);
    TComponent formB;
    auto* watcher = new TWatcher(&formB);
    watcher->Watched = watched;
    watcher->FreeNotification(watched);
    delete watched;
    EXPECT_EQ(watcher->Watched, nullptr);

    // After RemoveFreeNotification nothing more arrives (and nothing dangles).
    auto* other = new TComponent(&formA);
    watcher->Watched = other;
    watcher->FreeNotification(other);
    watcher->RemoveFreeNotification(other);
    delete other;
    EXPECT_EQ(watcher->Watched, other);
    watcher->Watched = nullptr;
}

TEST(Component, AnOwnedComponentLeavesTheWatchListsWhenItsOwnerGoesFirst)
{
    // The owner marks its components as destroying before they go; each one
    // still has to tell the components that watch it, and be forgotten by them.
    auto* owner = new TComponent;
    auto* watched = new TComponent(owner);
    auto* watcher = new TWatcher(nullptr);
    watcher->Watched = watched;
    watcher->FreeNotification(watched);
    delete owner;
    EXPECT_EQ(watcher->Watched, nullptr);
    delete watcher; // must not reach the freed component
}

TEST(Component, EndLoadingClearsStateBeforeLoaded)
{
    struct TProbe : TComponent {
        bool loadingSeenInLoaded = true;
        void Loaded() override { loadingSeenInLoaded = IsLoading(); }
    } probe;
    probe.BeginLoading();
    EXPECT_TRUE(probe.IsLoading());
    probe.EndLoading();
    EXPECT_FALSE(probe.IsLoading());
    EXPECT_FALSE(probe.loadingSeenInLoaded);
}

} // namespace
} // namespace lark::rtl
