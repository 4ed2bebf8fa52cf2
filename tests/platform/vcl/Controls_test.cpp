/*
 * Checks that a form loaded from a text description gets controls whose bounds match the text and
 * the Qt widgets under them, and that resizing lays them out again by their Align and Anchors
 * settings. Before each test the fixture registers the control classes, creates a fresh form and
 * reads kLayout into it. Get finds a named component and casts it to the expected type. Rect,
 * Bounds and PrintTo turn a control's position and size into one value that can be compared and
 * printed. Most tests resize the form or move a control and then compare bounds.
 */
#include "platform/rtl/FormText.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VclClasses.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace lark::vcl {
namespace {

// A panel along the top with an anchored box in its bottom-right corner and
// a button at a fixed place, and a client panel filling the rest.
const char* const kLayout = R"(object Form1: TForm
  Left = 0
  Top = 0
  Caption = 'Layout'
  ClientHeight = 300
  ClientWidth = 400
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object Client: TPanel
    Left = 0
    Top = 100
    Width = 400
    Height = 200
    Align = alClient
    Caption = 'Client'
    TabOrder = 0
  end
  object Top1: TPanel
    Left = 0
    Top = 0
    Width = 400
    Height = 100
    Align = alTop
    Caption = 'Top'
    TabOrder = 1
    object Fixed: TButton
      Left = 20
      Top = 10
      Width = 75
      Height = 25
      Caption = 'Fixed'
      TabOrder = 0
    end
    object Corner: TButton
      Left = 300
      Top = 70
      Width = 90
      Height = 25
      Anchors = [akRight, akBottom]
      TabOrder = 2
    end
    object Stretch: TButton
      Left = 10
      Top = 40
      Width = 380
      Height = 20
      Anchors = [akLeft, akTop, akRight]
      TabOrder = 1
    end
  end
end
)";

// Every test starts from a newly loaded form, so changes made in one test never reach the next.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVclClasses();
        form = std::make_unique<TForm>(nullptr);
        rtl::ReadForm(*form, kLayout);
    }
    // Looks up a component the form owns by its name and casts it to T; a missing name or wrong
    // type is reported with the name.
    template <class T>
    T& Get(const char* name)
    {
        auto* c = dynamic_cast<T*>(form->FindComponent(name));
        EXPECT_NE(c, nullptr) << name;
        return *c;
    }
    std::unique_ptr<TForm> form;
};

// Left, top, width and height as one value so that whole bounds can be compared in a single
// expectation.
struct Rect {
    int l, t, w, h;
    bool operator==(const Rect&) const = default;
};
Rect Bounds(const TControl& c)
{
    return {c.Left(), c.Top(), c.Width(), c.Height()};
}
// Found by gtest through argument-dependent lookup, so failure messages show bounds as "(l,t wxh)"
// and not raw bytes.
void PrintTo(const Rect& r, std::ostream* os)
{
    *os << "(" << r.l << "," << r.t << " " << r.w << "x" << r.h << ")";
}

TEST_F(ControlsTest, LoadedLayoutMatchesTheDescriptionAndTheWidgets)
{
    EXPECT_EQ(Bounds(Get<TPanel>("Top1")), (Rect{0, 0, 400, 100}));
    EXPECT_EQ(Bounds(Get<TPanel>("Client")), (Rect{0, 100, 400, 200}));
    EXPECT_EQ(Bounds(Get<TButton>("Corner")), (Rect{300, 70, 90, 25}));
    const QRect geometry = Get<TButton>("Corner").Widget()->geometry();
    EXPECT_EQ(geometry, QRect(300, 70, 90, 25));
    EXPECT_EQ(Get<TButton>("Corner").Widget()->parentWidget(), Get<TPanel>("Top1").Widget());
    EXPECT_EQ(form->Widget()->windowTitle(), "Layout");
    EXPECT_EQ(Get<TPanel>("Top1").CaptionLabel()->text(), "Top");
    EXPECT_EQ(Get<TPanel>("Top1").CaptionLabel()->alignment(), Qt::AlignCenter);
}

// Corner starts 10 px from Top1's right edge (400-300-90) and 5 from its bottom (100-70-25).
// Stretch keeps 10 px on each side. Top1 keeps its height of 100 because it is aligned to the top.
TEST_F(ControlsTest, ResizingRealignsAndKeepsAnchorDistances)
{
    // At a width of 640, Corner's left becomes 640-10-90 = 540, Stretch's width becomes 640-10-10
    // = 620, and Client fills 480-100 = 380 below Top1.
    form->SetBounds(0, 0, 640, 480);
    EXPECT_EQ(Bounds(Get<TPanel>("Top1")), (Rect{0, 0, 640, 100}));
    EXPECT_EQ(Bounds(Get<TPanel>("Client")), (Rect{0, 100, 640, 380}));
    EXPECT_EQ(Bounds(Get<TButton>("Corner")), (Rect{540, 70, 90, 25})) << "10 px from the right, 5 from the bottom";
    EXPECT_EQ(Bounds(Get<TButton>("Stretch")), (Rect{10, 40, 620, 20}));
    EXPECT_EQ(Bounds(Get<TButton>("Fixed")), (Rect{20, 10, 75, 25}));

    // Shrinking uses the same distances: Corner's left becomes 300-10-90 = 200 and Client's height
    // becomes 200-100 = 100.
    form->SetBounds(0, 0, 300, 200); // smaller than designed
    EXPECT_EQ(Bounds(Get<TButton>("Corner")), (Rect{200, 70, 90, 25}));
    EXPECT_EQ(Bounds(Get<TPanel>("Client")), (Rect{0, 100, 300, 100}));
}

TEST_F(ControlsTest, ResizingTheWindowReachesTheLayout)
{
    // Resizes the Qt window itself and not the control, so the new size has to travel back from
    // the widget into the form's bounds.
    form->Show();
    form->Widget()->resize(500, 350);
    // The resize reaches the form through the event loop, so the test polls until the form's Width
    // shows it.
    EXPECT_TRUE(test::WaitFor([&] { return form->Width() == 500; }));
    EXPECT_EQ(Bounds(Get<TButton>("Corner")), (Rect{400, 70, 90, 25}));
    EXPECT_EQ(Get<TButton>("Corner").Widget()->geometry(), QRect(400, 70, 90, 25));
}

// After the move Corner sits 400-250-90 = 60 px from the right. At a width of 500 that gives
// 500-60-90 = 350, not the 400 that the loaded 10 px distance would give.
TEST_F(ControlsTest, MovingAnAnchoredControlByHandTakesNewDistances)
{
    Get<TButton>("Corner").SetLeft(250);
    form->SetBounds(0, 0, 500, 300);
    EXPECT_EQ(Get<TButton>("Corner").Left(), 350);
}

TEST_F(ControlsTest, ChildrenFollowTheParentFontUntilGivenTheirOwn)
{
    TPanel& top = Get<TPanel>("Top1");
    EXPECT_TRUE(top.ParentFont());
    EXPECT_EQ(top.Font()->Name(), "Tahoma");
    // Font heights are negative in the description; a height of -16 shows up as a pixel size of 16
    // on the widget.
    form->Font()->SetHeight(-16);
    EXPECT_EQ(Get<TButton>("Fixed").Font()->Height(), -16) << "two levels down";
    EXPECT_EQ(Get<TButton>("Fixed").Widget()->font().pixelSize(), 16);

    // Giving the panel its own font height clears ParentFont, so the later change to the form's
    // font no longer reaches it.
    top.Font()->SetHeight(-9);
    EXPECT_FALSE(top.ParentFont());
    form->Font()->SetHeight(-20);
    EXPECT_EQ(top.Font()->Height(), -9);
}

// Corner is declared before Stretch but has TabOrder 2, so the focus chain must follow TabOrder
// and not the order of declaration.
TEST_F(ControlsTest, TabOrderChainsSiblingsByTheirTabOrder)
{
    QWidget* fixed = Get<TButton>("Fixed").Widget();
    QWidget* stretch = Get<TButton>("Stretch").Widget();
    QWidget* corner = Get<TButton>("Corner").Widget();
    std::vector<QWidget*> order;
    QWidget* w = fixed;
    // Follows the whole focus chain once around from Fixed and keeps only the three buttons,
    // leaving out any other widgets in between.
    do {
        if (w == fixed || w == stretch || w == corner)
            order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != fixed);
    EXPECT_EQ(order, (std::vector<QWidget*>{fixed, stretch, corner}));
}

TEST_F(ControlsTest, ButtonClickRunsTheFormsMethodAndErrorsGoToTheHandler)
{
    int clicks = 0;
    TButton& button = Get<TButton>("Fixed");
    button.SetOnClick([&](rtl::TComponent* sender) {
        EXPECT_EQ(sender, &button);
        if (++clicks == 2)
            throw rtl::EInvalidOperation("no second click");
    });
    std::vector<std::string> errors;
    // The exception thrown by the second click must reach this handler and not escape from the Qt
    // click.
    Application().OnException = [&](const std::exception& e) { errors.push_back(e.what()); };
    static_cast<QPushButton*>(button.Widget())->click();
    static_cast<QPushButton*>(button.Widget())->click();
    // The handler captures locals of this test, so it is cleared before they go out of scope.
    Application().OnException = nullptr;
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(errors, std::vector<std::string>{"no second click"});
}

TEST_F(ControlsTest, DestroyingAParentLeavesChildrenSafe)
{
    auto* top = &Get<TPanel>("Top1");
    auto* corner = &Get<TButton>("Corner");
    // Deleting the panel must detach Corner and drop its widget pointer, because the Qt child
    // widget is destroyed together with the panel's widget.
    delete top;
    EXPECT_EQ(corner->Parent(), nullptr);
    EXPECT_EQ(corner->Widget(), nullptr) << "the child widget went with the parent's";
    corner->SetBounds(1, 2, 3, 4); // must not touch the gone widget
    delete corner;
}

} // namespace
} // namespace lark::vcl
