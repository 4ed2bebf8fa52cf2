/*
 * Registers a small component hierarchy through the fluent class registry and checks what the
 * registry reports: property order across inheritance, lookup of classes and properties regardless
 * of case, when a property counts as stored, typed reads and writes through TPropValue, class
 * checks on component references, creation by class, and errors for unknown classes. Each test
 * registers what it looks up before looking, mostly by calling RegisterProbe first.
 */
#include "platform/rtl/Properties.h"

#include <gtest/gtest.h>

namespace lark::rtl {
namespace {

// Ordinals follow declaration order, 0 for shLight and 1 for shDark, matching the name list given
// to Enumeration, so setting Shade to the integer 1 yields shDark.
enum class TShade { shLight, shDark };
// As a set element each enumerator takes the bit of its ordinal, so the mask 0b101 holds edLeft
// (bit 0) and edRight (bit 2).
enum class TEdge { edLeft, edTop, edRight };
using TEdges = TSet<TEdge>;

// Its Left accessor pair is registered as member-function pointers, once for TWidgetBase and
// again, respelled, by a derived class.
class TWidgetBase : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TWidgetBase"; }
    int Left() const { return left_; }
    void SetLeft(int v) { left_ = v; }

private:
    int left_ = 0;
};

// One public field per registered property; the initial values of Flag, Caption, Shade and Edges
// equal their declared defaults, so a fresh probe stores none of them.
class TProbe : public TWidgetBase {
public:
    using TWidgetBase::TWidgetBase;
    std::string ClassName() const override { return "TProbe"; }

    bool Flag = true;
    std::string Caption;
    double Ratio = 0.5;
    TShade Shade = TShade::shLight;
    TEdges Edges;
    TProbe* Peer = nullptr;
    std::vector<std::string> Lines;
    std::vector<std::uint8_t> Data;
};

const TClassInfo& RegisterProbe()
{
    // The parent has to be registered under the name TProbe's registration refers to; each Default
    // call sets the default of the property added just before it.
    RegisterClass<TWidgetBase>("TWidgetBase").Integer("Left", &TWidgetBase::Left, &TWidgetBase::SetLeft).Default(0);
    RegisterClass<TProbe>("TProbe", "TWidgetBase")
        .Boolean("Flag", [](const TProbe& p) { return p.Flag; }, [](TProbe& p, bool v) { p.Flag = v; })
        .Default(true)
        .Text("Caption", [](const TProbe& p) { return p.Caption; }, [](TProbe& p, const std::string& v) { p.Caption = v; })
        .Default("")
        .Float("Ratio", [](const TProbe& p) { return p.Ratio; }, [](TProbe& p, double v) { p.Ratio = v; })
        .Enumeration(
            "Shade", [](const TProbe& p) { return p.Shade; }, [](TProbe& p, TShade v) { p.Shade = v; },
            {"shLight", "shDark"})
        .Default(TShade::shLight)
        .Set(
            "Edges", [](const TProbe& p) { return p.Edges; }, [](TProbe& p, TEdges v) { p.Edges = v; },
            {"edLeft", "edTop", "edRight"})
        .Default(TEdges{})
        .Component("Peer", [](const TProbe& p) { return p.Peer; }, [](TProbe& p, TProbe* v) { p.Peer = v; })
        .StringList("Lines", [](const TProbe& p) { return p.Lines; },
                    [](TProbe& p, const std::vector<std::string>& v) { p.Lines = v; })
        .Stored([](const TProbe& p) { return !p.Lines.empty(); })
        .Bytes("Data", [](const TProbe& p) { return p.Data; },
               [](TProbe& p, const std::vector<std::uint8_t>& v) { p.Data = v; });
    // Class lookup ignores case, so the lowercase spelling finds TProbe.
    return *FindClass("tprobe");
}

TEST(Properties, InheritedPropertiesComeFirstAndLookUpIgnoresCase)
{
    const TClassInfo& info = RegisterProbe();
    std::vector<std::string> names;
    // Inherited entries come before the class's own, each group in registration order.
    for (const TPropInfo* p : info.Properties())
        names.push_back(p->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Left", "Flag", "Caption", "Ratio", "Shade", "Edges", "Peer", "Lines",
                                               "Data"}));
    EXPECT_EQ(info.FindProperty("left")->Kind, TPropKind::pkInteger);
    EXPECT_EQ(info.FindProperty("Nope"), nullptr);
    EXPECT_TRUE(info.InheritsFrom("TWidgetBase"));
    EXPECT_FALSE(info.InheritsFrom("TForm"));
}

TEST(Properties, RedeclaredPropertyReplacesInheritedOneInPlace)
{
    RegisterProbe();
    class TShifted : public TWidgetBase {
    public:
        using TWidgetBase::TWidgetBase;
        std::string ClassName() const override { return "TShifted"; }
    };
    // Tag is registered before LEFT, yet LEFT matches the inherited Left regardless of case and
    // takes over its slot, so it comes first with the new spelling and the new default of 5.
    RegisterClass<TShifted>("TShifted", "TWidgetBase")
        .Integer("Tag", [](const TShifted&) { return 0; }, [](TShifted&, int) {})
        .Integer("LEFT", &TShifted::Left, &TShifted::SetLeft)
        .Default(5);
    const auto props = FindClass("TShifted")->Properties();
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0]->Name, "LEFT");
    EXPECT_EQ(props[1]->Name, "Tag");
    TShifted shifted;
    shifted.SetLeft(5);
    // Left equals the redeclared default 5, so it isn't stored; the inherited default 0 no longer
    // applies.
    EXPECT_FALSE(props[0]->IsStored(shifted));
    EXPECT_EQ(FindClass("TShifted")->FindProperty("left"), props[0]);
}

TEST(Properties, StoredOnlyWhenDifferentFromDeclaredDefault)
{
    const TClassInfo& info = RegisterProbe();
    TProbe probe;
    auto stored = [&](const char* name) { return info.FindProperty(name)->IsStored(probe); };
    EXPECT_FALSE(stored("Left"));
    EXPECT_FALSE(stored("Flag"));
    EXPECT_FALSE(stored("Caption"));
    EXPECT_FALSE(stored("Shade"));
    EXPECT_FALSE(stored("Edges"));
    EXPECT_FALSE(stored("Lines")) << "its stored rule says no";
    EXPECT_TRUE(stored("Ratio")) << "no declared default: always written";
    EXPECT_TRUE(stored("Data"));

    probe.SetLeft(3);
    probe.Flag = false;
    probe.Caption = "x";
    probe.Shade = TShade::shDark;
    probe.Edges.Include(TEdge::edTop);
    probe.Lines = {"a"};
    for (const char* name : {"Left", "Flag", "Caption", "Shade", "Edges", "Lines"})
        EXPECT_TRUE(stored(name)) << name;
}

TEST(Properties, GettersAndSettersRoundTripThroughValues)
{
    const TClassInfo& info = RegisterProbe();
    TProbe a;
    TProbe b;
    // The TPropValue alternative depends on the kind: a signed 64-bit ordinal for an enumeration,
    // an unsigned 64-bit mask for a set, a TComponent pointer for a component and a byte vector
    // for bytes.
    info.FindProperty("Shade")->Set(a, std::int64_t{1});
    info.FindProperty("Edges")->Set(a, std::uint64_t{0b101});
    info.FindProperty("Peer")->Set(a, static_cast<TComponent*>(&b));
    info.FindProperty("Data")->Set(a, std::vector<std::uint8_t>{0, 255});
    EXPECT_EQ(a.Shade, TShade::shDark);
    EXPECT_EQ(a.Edges, (TEdges{TEdge::edLeft, TEdge::edRight}));
    EXPECT_EQ(a.Peer, &b);
    EXPECT_EQ(info.FindProperty("Data")->Get(a), TPropValue(std::vector<std::uint8_t>{0, 255}));

    const TPropInfo& shade = *info.FindProperty("Shade");
    EXPECT_EQ(shade.NameOf(1), "shDark");
    EXPECT_EQ(shade.OrdinalOf("SHLIGHT"), 0);
    EXPECT_EQ(shade.OrdinalOf("shGrey"), -1);
    // Only ordinals 0 and 1 have names, so 2 raises EPropertyError, while OrdinalOf matches names
    // regardless of case and reports an unknown one with -1.
    EXPECT_THROW(shade.NameOf(2), EPropertyError);
}

TEST(Properties, ComponentReferenceOfWrongClassIsRejected)
{
    const TClassInfo& info = RegisterProbe();
    TProbe probe;
    TWidgetBase other;
    other.SetName("Other");
    // Peer was registered for TProbe pointers; a TWidgetBase is refused and the throw leaves the
    // field at nullptr.
    EXPECT_THROW(info.FindProperty("Peer")->Set(probe, static_cast<TComponent*>(&other)), EPropertyError);
    EXPECT_EQ(probe.Peer, nullptr);
}

TEST(Properties, CreatesComponentsByClassName)
{
    const TClassInfo& info = RegisterProbe();
    TComponent owner;
    TComponent* made = info.Create(&owner);
    EXPECT_EQ(made->ClassName(), "TProbe");
    EXPECT_EQ(made->Owner(), &owner);

    RegisterClass<TCollectionItem>("TCollectionItem");
    // TCollectionItem can be registered but reports CanCreate false, and Create on it throws.
    EXPECT_FALSE(FindClass("TCollectionItem")->CanCreate());
    EXPECT_THROW(FindClass("TCollectionItem")->Create(&owner), EPropertyError);
}

TEST(Properties, UnknownClassesAreReported)
{
    // Registration with a missing parent succeeds; the error naming the parent comes only when
    // Properties has to walk the hierarchy.
    RegisterClass<TComponent>("TOrphan", "TMissingParent");
    try {
        FindClass("TOrphan")->Properties();
        FAIL();
    } catch (const EPropertyError& e) {
        EXPECT_EQ(e.Message(), "Class TMissingParent not found");
    }
    struct TUnregistered : TPersistent {
        std::string ClassName() const override { return "TUnregistered"; }
    } unregistered;
    // ClassOf on an object whose class was never registered throws EPropertyError.
    EXPECT_THROW(TClassRegistry::Instance().ClassOf(unregistered), EPropertyError);
}

} // namespace
} // namespace lark::rtl
