/*
 * Tests reading and writing the textual form format with ReadForm and WriteForm.
 * RegisterTestClasses describes each test class's published properties with getters, setters,
 * defaults, idents, stored predicates and nested objects or collections. ReadForm builds
 * components from that description into an existing root, and WriteForm prints it back, leaving
 * out default values. Loaded overrides and a property setter write to the shared gEvents log, so
 * tests can check the order of assignment and loading. Error cases check the exact EReadError
 * text, that any partly built components are destroyed, and that loading state is cleared.
 */
#include "platform/rtl/FormText.h"

#include "platform/rtl/Properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark::rtl {
namespace {

// The log is global because Loaded overrides, setters and method bindings cannot reach a test's
// locals. SetUp clears it before each test.
std::vector<std::string> gEvents; // what the test components saw, in order

enum class TKind { kdPlain, kdFancy };
enum class TSide { sdLeft, sdRight, sdBottom };
using TSides = TSet<TSide>;

// The field initial values match the defaults registered for TPen, so an untouched pen writes
// nothing.
class TPen : public TPersistent {
public:
    std::string ClassName() const override { return "TPen"; }
    int Width = 1;
    std::string Style = "solid";
};

class TColumn : public TCollectionItem {
public:
    std::string ClassName() const override { return "TColumn"; }
    std::string Title;
    int Size = 0;
    TPen Pen;
};

// Columns is given this box as its owner and creates TColumn items through the factory.
class TBox : public TComponent {
public:
    explicit TBox(TComponent* owner) : TComponent(owner), Columns(this, TCollection::FactoryFor<TColumn>()) {}
    std::string ClassName() const override { return "TBox"; }

    // The reader records each box's parent through SetParentComponent. Test 605 shows that Inner's
    // parent is Outer, while the root owns both.
    bool HasParent() const override { return true; }
    TComponent* GetParentComponent() const override { return parent_; }
    void SetParentComponent(TComponent* parent) override { parent_ = parent; }
    // The root owns every component, so the box finds its children by scanning the root's list for
    // components whose parent is this box. This is how the writer nests Inner inside Outer.
    void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const override
    {
        for (int i = 0; i < root->ComponentCount(); ++i)
            if (root->Components(i)->GetParentComponent() == this)
                proc(root->Components(i));
    }

    int Left = 0;
    int Color = 0;
    bool Visible = true;
    std::string Caption;
    double Ratio = 1.0;
    TKind Kind = TKind::kdPlain;
    TSides Sides;
    TComponent* Link = nullptr;
    std::vector<std::string> Lines;
    std::vector<std::uint8_t> Data;
    TMethodBinding OnClick;
    TPen Pen;
    TCollection Columns;

protected:
    void Loaded() override
    {
        // Including Link's name shows whether references were resolved before Loaded ran.
        gEvents.push_back("loaded " + Name() + (Link ? " link " + Link->Name() : ""));
        // This caption makes Loaded throw; ErrorInLoadedStillEndsLoadingEverywhere relies on it.
        if (Caption == "fail on load")
            throw EInvalidOperation("cannot load " + Name());
    }

private:
    TComponent* parent_ = nullptr;
};

// Non-visual: nested directly in the root, without a parent.
class TStore : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TStore"; }
    std::string Note;

protected:
    void Loaded() override { gEvents.push_back("loaded " + Name()); }
};

class TTestForm : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TTestForm"; }
    std::string Caption;

    // Components parented to the form come first, then the base class adds its own. In test 678,
    // Box1 is written before Store1.
    void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) const override
    {
        for (int i = 0; i < ComponentCount(); ++i)
            if (Components(i)->GetParentComponent() == this)
                proc(Components(i));
        TComponent::GetChildren(proc, root);
    }
    // This resolves event handler names found in the text, such as "OnClick = BoxClick". An empty
    // result becomes "Method Nothing not found".
    TNotifyEvent MethodAddress(const std::string& name) override
    {
        if (name == "BoxClick")
            return [](TComponent* sender) { gEvents.push_back("click " + sender->Name()); };
        return {};
    }

protected:
    void Loaded() override { gEvents.push_back("loaded " + Name()); }
};

// Called from every SetUp. Default values let the writer omit properties, Idents maps clRed to
// 0xFF in both directions, and Stored skips empty lists and byte data.
void RegisterTestClasses()
{
    RegisterClass<TPen>("TPen")
        .Integer("Width", [](const TPen& p) { return p.Width; }, [](TPen& p, int v) { p.Width = v; })
        .Default(1)
        .Text("Style", [](const TPen& p) { return p.Style; }, [](TPen& p, const std::string& v) { p.Style = v; })
        .Default("solid");
    RegisterClass<TColumn>("TColumn")
        .Text("Title", [](const TColumn& c) { return c.Title; }, [](TColumn& c, const std::string& v) { c.Title = v; })
        .Integer("Size", [](const TColumn& c) { return c.Size; }, [](TColumn& c, int v) { c.Size = v; })
        .Object("Pen", [](const TColumn& c) { return const_cast<TPen*>(&c.Pen); });
    RegisterClass<TTestForm>("TTestForm", "TComponent")
        .Text("Caption", [](const TTestForm& f) { return f.Caption; },
              [](TTestForm& f, const std::string& v) { f.Caption = v; })
        .Default("");
    // Note has no Default, so it is always written, even when empty. Its setter logs whether the
    // store is loading at the moment of assignment.
    RegisterClass<TStore>("TStore", "TComponent")
        .Text("Note", [](const TStore& s) { return s.Note; }, [](TStore& s, const std::string& v) {
            s.Note = v;
            gEvents.push_back(std::string("set note, loading ") + (s.IsLoading() ? "yes" : "no"));
        });
    // TBox registers one property of each value kind the format supports.
    RegisterClass<TBox>("TBox", "TComponent")
        .Integer("Left", [](const TBox& b) { return b.Left; }, [](TBox& b, int v) { b.Left = v; })
        .Default(0)
        .Integer("Color", [](const TBox& b) { return b.Color; }, [](TBox& b, int v) { b.Color = v; })
        .Idents({{"clBlack", 0}, {"clRed", 0xFF}})
        .Default(0)
        .Boolean("Visible", [](const TBox& b) { return b.Visible; }, [](TBox& b, bool v) { b.Visible = v; })
        .Default(true)
        .Text("Caption", [](const TBox& b) { return b.Caption; }, [](TBox& b, const std::string& v) { b.Caption = v; })
        .Default("")
        .Float("Ratio", [](const TBox& b) { return b.Ratio; }, [](TBox& b, double v) { b.Ratio = v; })
        .Default(1.0)
        .Enumeration(
            "Kind", [](const TBox& b) { return b.Kind; }, [](TBox& b, TKind v) { b.Kind = v; }, {"kdPlain", "kdFancy"})
        .Default(TKind::kdPlain)
        .Set(
            "Sides", [](const TBox& b) { return b.Sides; }, [](TBox& b, TSides v) { b.Sides = v; },
            {"sdLeft", "sdRight", "sdBottom"})
        .Default(TSides{})
        .Component("Link", [](const TBox& b) { return b.Link; }, [](TBox& b, TComponent* v) { b.Link = v; })
        .StringList("Lines", [](const TBox& b) { return b.Lines; },
                    [](TBox& b, const std::vector<std::string>& v) { b.Lines = v; })
        .Stored([](const TBox& b) { return !b.Lines.empty(); })
        .Bytes("Data", [](const TBox& b) { return b.Data; },
               [](TBox& b, const std::vector<std::uint8_t>& v) { b.Data = v; })
        .Stored([](const TBox& b) { return !b.Data.empty(); })
        .Event("OnClick", [](const TBox& b) { return b.OnClick; }, [](TBox& b, const TMethodBinding& v) { b.OnClick = v; })
        .Object("Pen", [](const TBox& b) { return const_cast<TPen*>(&b.Pen); })
        .Collection("Columns", [](const TBox& b) { return const_cast<TCollection*>(&b.Columns); });
}

class FormTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestClasses();
        gEvents.clear();
    }
};

// Covers each value kind: doubled quotes, #9 and #10 character codes inside strings, a set, a
// forward reference to Store1, a list, hex bytes split over two lines (32 + 1 = 33 bytes), a
// dotted sub-object property, a collection, and an empty one. Left and Top on TStore are not
// registered properties; the reader stores them as design position (test 610).
const char* const kSample = R"(object Form1: TTestForm
  Caption = 'It''s a form'
  object Outer: TBox
    Left = -12
    Color = clRed
    Visible = False
    Caption = 'tab'#9'and'#10'line'
    Ratio = 0.25
    Kind = kdFancy
    Sides = [sdLeft, sdBottom]
    Link = Store1
    Lines = (
      'Hide'
      'Show')
    Data = {
      000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
      FF}
    OnClick = BoxClick
    Pen.Width = 3
    Columns = <
      item
        Title = 'Show'
        Size = 10
        Pen.Style = 'dash'
      end
      item
        Title = 'Description'
        Size = 50
      end>
    object Inner: TBox
      Color = 7
      Link = Form1
      Columns = <>
    end
  end
  object Store1: TStore
    Left = 584
    Top = 24
    Note = ''
  end
end
)";

TEST_F(FormTextTest, ReadsEveryKindOfValue)
{
    TTestForm form;
    ReadForm(form, kSample);

    EXPECT_EQ(form.Name(), "Form1");
    EXPECT_EQ(form.Caption, "It's a form");
    auto* outer = dynamic_cast<TBox*>(form.FindComponent("Outer"));
    auto* inner = dynamic_cast<TBox*>(form.FindComponent("Inner"));
    auto* store = dynamic_cast<TStore*>(form.FindComponent("Store1"));
    ASSERT_TRUE(outer && inner && store);
    // Even Inner, written inside Outer, is owned directly by the form.
    EXPECT_EQ(outer->Owner(), &form) << "the root owns every component";
    EXPECT_EQ(outer->GetParentComponent(), &form);
    EXPECT_EQ(inner->GetParentComponent(), outer);

    EXPECT_EQ(outer->Left, -12);
    EXPECT_EQ(outer->Color, 0xFF);
    EXPECT_EQ(inner->Color, 7);
    EXPECT_EQ(store->DesignLeft(), 584);
    EXPECT_EQ(store->DesignTop(), 24);
    EXPECT_FALSE(outer->Visible);
    EXPECT_EQ(outer->Caption, "tab\tand\nline");
    EXPECT_EQ(outer->Ratio, 0.25);
    EXPECT_EQ(outer->Kind, TKind::kdFancy);
    EXPECT_EQ(outer->Sides, (TSides{TSide::sdLeft, TSide::sdBottom}));
    EXPECT_EQ(outer->Link, store);
    EXPECT_EQ(inner->Link, &form);
    EXPECT_EQ(outer->Lines, (std::vector<std::string>{"Hide", "Show"}));
    // The first hex line holds bytes 0x00 to 0x1F at indexes 0 to 31, and the continuation line
    // adds 0xFF at index 32.
    ASSERT_EQ(outer->Data.size(), 33u);
    EXPECT_EQ(outer->Data[31], 0x1F);
    EXPECT_EQ(outer->Data[32], 0xFF);
    EXPECT_EQ(outer->Pen.Width, 3);
    ASSERT_EQ(outer->Columns.Count(), 2);
    auto* first = static_cast<TColumn*>(outer->Columns.Items(0));
    EXPECT_EQ(first->Title, "Show");
    EXPECT_EQ(first->Size, 10);
    EXPECT_EQ(first->Pen.Style, "dash");
    EXPECT_EQ(static_cast<TColumn*>(outer->Columns.Items(1))->Title, "Description");

    // The name BoxClick was bound through TTestForm::MethodAddress to a callable that logs its
    // sender.
    ASSERT_TRUE(outer->OnClick.Code);
    outer->OnClick.Code(outer);
    EXPECT_EQ(gEvents.back(), "click Outer");
}

TEST_F(FormTextTest, AssignsWhileLoadingAndCallsLoadedInCreationOrderAfterReferences)
{
    TTestForm form;
    ReadForm(form, kSample);
    // The Note setter runs while loading is still on. Loaded calls come only after all text is
    // read, root first and then in creation order. So Outer already sees Store1, which is declared
    // after it.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"set note, loading yes", "loaded Form1", "loaded Outer link Store1",
                                                 "loaded Inner link Form1", "loaded Store1"}));
    for (int i = 0; i < form.ComponentCount(); ++i)
        EXPECT_FALSE(form.Components(i)->IsLoading());
    EXPECT_FALSE(form.IsLoading());
}

TEST_F(FormTextTest, WriterRoundTripsAndLeavesDefaultsOut)
{
    TTestForm form;
    ReadForm(form, kSample);
    const std::string written = WriteForm(form);
    // Outer's Visible is False and Inner's is left at its default of True, so "Visible = True"
    // never appears in the output.
    EXPECT_EQ(written.find("Visible = True"), std::string::npos);
    // find equal to rfind means the text appears at most once: the column's 'dash'. Outer's
    // default pen style is left out.
    EXPECT_EQ(written.find("Pen.Style"), written.rfind("Pen.Style")) << "only the changed pen style is written";
    // The indentation shows the nesting depth: Outer's properties sit at four spaces and Inner's
    // at six.
    EXPECT_NE(written.find("    Ratio = 0.25\n"), std::string::npos);
    EXPECT_NE(written.find("    Color = clRed\n"), std::string::npos);
    EXPECT_NE(written.find("      Color = 7\n"), std::string::npos);

    TTestForm copy;
    ReadForm(copy, written);
    // Reading the output and writing it again gives the same text, so the output is a fixed point.
    EXPECT_EQ(WriteForm(copy), written);
    EXPECT_EQ(static_cast<TBox*>(copy.FindComponent("Outer"))->Data,
              static_cast<TBox*>(form.FindComponent("Outer"))->Data);
}

TEST_F(FormTextTest, WritesNestingAndEmptyValues)
{
    TTestForm form;
    form.SetName("Form1");
    auto* box = new TBox(&form);
    box->SetName("Box1");
    box->SetParentComponent(&form);
    box->Lines = {""};
    box->Ratio = 1e300;
    auto* store = new TStore(&form);
    store->SetName("Store1");
    store->Note = "'";

    // Only the values that differ from a default appear. Ratio 1e300 prints as 1e+300, the empty
    // collection still writes <>, and the single quote in Note is doubled to ''''.
    EXPECT_EQ(WriteForm(form), "object Form1: TTestForm\n"
                               "  object Box1: TBox\n"
                               "    Ratio = 1e+300\n"
                               "    Lines = (\n"
                               "      '')\n"
                               "    Columns = <>\n"
                               "  end\n"
                               "  object Store1: TStore\n"
                               "    Note = ''''\n"
                               "  end\n"
                               "end\n");
}

struct BadForm {
    const char* name;
    const char* text;
    const char* message;
};

class FormTextErrors : public FormTextTest, public ::testing::WithParamInterface<BadForm> {};

// For each bad text, ReadForm must raise EReadError with the exact message, destroy every
// component it created, and leave the root out of loading state.
TEST_P(FormTextErrors, RaiseReadErrorAndDestroyWhatWasCreated)
{
    TTestForm form;
    try {
        ReadForm(form, GetParam().text);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
    EXPECT_EQ(form.ComponentCount(), 0);
    EXPECT_FALSE(form.IsLoading());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormTextErrors,
    ::testing::Values(
        BadForm{"WrongRoot", "object F: TOther\nend", "Error reading form at line 1: The description is of class TOther, not TTestForm"},
        BadForm{"UnknownProperty", "object F: TTestForm\n  object B: TBox\n    Colour = 1\n  end\nend",
                "Error reading F.B at line 3: Property Colour does not exist"},
        BadForm{"UnknownClass", "object F: TTestForm\n  object B: TBoxx\n  end\nend",
                "Error reading F at line 2: Class TBoxx not found"},
        BadForm{"BadEnum", "object F: TTestForm\n  object B: TBox\n    Kind = kdOdd\n  end\nend",
                "Error reading F.B at line 3: Invalid property value kdOdd"},
        BadForm{"BadSet", "object F: TTestForm\n  object B: TBox\n    Sides = [sdLeft sdTop]\n  end\nend",
                "Error reading F.B at line 3: ',' or ']' expected"},
        BadForm{"IntegerOutOfRange", "object F: TTestForm\n  object B: TBox\n    Left = 99999999999\n  end\nend",
                "Error reading F.B at line 3: Value 99999999999 out of range for property Left"},
        BadForm{"UnknownIdent", "object F: TTestForm\n  object B: TBox\n    Color = clMauve\n  end\nend",
                "Error reading F.B at line 3: Invalid property value clMauve"},
        BadForm{"TextForInteger", "object F: TTestForm\n  object B: TBox\n    Left = 'x'\n  end\nend",
                "Error reading F.B at line 3: Invalid integer value x"},
        BadForm{"UnterminatedString", "object F: TTestForm\n  Caption = 'abc\nend",
                "Error reading F at line 2: Unterminated string"},
        BadForm{"OddHex", "object F: TTestForm\n  object B: TBox\n    Data = {ABC}\n  end\nend",
                "Error reading F.B at line 3: Binary value has an odd number of digits"},
        BadForm{"UnknownReference", "object F: TTestForm\n  object B: TBox\n    Link = Nobody\n  end\nend",
                "Error reading B.Link at line 3: Component Nobody not found"},
        BadForm{"UnknownMethod", "object F: TTestForm\n  object B: TBox\n    OnClick = Nothing\n  end\nend",
                "Error reading B.OnClick at line 3: Method Nothing not found"},
        BadForm{"DuplicateName", "object F: TTestForm\n  object B: TBox\n  end\n  object b: TStore\n  end\nend",
                "Error reading F.b at line 4: A component named b already exists"},
        BadForm{"MissingEnd", "object F: TTestForm\n  object B: TBox\n  end\n",
                "Error reading F at line 4: Property name or end expected"},
        BadForm{"TrailingText", "object F: TTestForm\nend\nend", "Error reading F at line 3: Text after the final end"}),
    [](const auto& info) { return std::string(info.param.name); });

// A form whose boxes nest `depth` levels deep.
std::string NestedBoxes(int depth)
{
    // Each box opens inside the previous one, so box i starts on line i + 2.
    std::string text = "object F: TTestForm\n";
    for (int i = 0; i < depth; ++i)
        text += "object B" + std::to_string(i) + ": TBox\n";
    for (int i = 0; i < depth; ++i)
        text += "end\n";
    return text + "end\n";
}

TEST_F(FormTextTest, NestingIsBoundedInsteadOfExhaustingTheStack)
{
    {
        TTestForm form;
        ReadForm(form, NestedBoxes(256));
        EXPECT_EQ(form.ComponentCount(), 256);
    }
    for (int depth : {257, 200000}) {
        TTestForm form;
        try {
            ReadForm(form, NestedBoxes(depth));
            ADD_FAILURE() << "no error at depth " << depth;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Error reading F.B255 at line 258: Objects nested more than 256 levels deep");
        }
        EXPECT_EQ(form.ComponentCount(), 0);
        EXPECT_FALSE(form.IsLoading());
    }
}

TEST_F(FormTextTest, ErrorInLoadedStillEndsLoadingEverywhere)
{
    TTestForm form;
    EXPECT_THROW(ReadForm(form, "object F: TTestForm\n  object A: TBox\n    Caption = 'fail on load'\n  end\n"
                                "  object S: TStore\n  end\nend"),
                 EInvalidOperation);
    // A's Loaded throws, yet the form and S still receive Loaded, and the exception that escapes
    // is the original EInvalidOperation.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"loaded F", "loaded A", "loaded S"}));
    // Unlike read errors, a failure in Loaded keeps the components that were built.
    EXPECT_EQ(form.ComponentCount(), 2);
    EXPECT_FALSE(form.Components(0)->IsLoading());
}

} // namespace
} // namespace lark::rtl
